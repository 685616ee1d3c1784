// The payload's question to the launcher: does this install take a release
// offered to a share of the installs? The payload starts
//
//   DamsulStudio.exe --in-rollout VERSION PERCENT
//
// and reads the exit status: 0 when the install takes VERSION while it is
// offered to PERCENT % of the installs (0 to 100, as the reply's `rollout`
// states it), 3 when it stays out, 2 for arguments that are no version and
// share. The answer is the online check's own (takes_offered_share), over the
// install's id, which never leaves the install.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

inline constexpr const char* ROLLOUT_QUERY_FLAG = "--in-rollout";
inline constexpr int IN_ROLLOUT = 0;
inline constexpr int OUT_OF_ROLLOUT = 3;
inline constexpr int ROLLOUT_USAGE_ERROR = 2;

/// Answers for the app code folder `app_dir`; `args` are the program's
/// arguments, the flag among them.
int run_rollout_query(const std::vector<std::string>& args, const std::filesystem::path& app_dir);

}  // namespace launcher
