// The version of this build of both programs, set by the release build
// (DAMSUL_BUILD_VERSION), which `--build-version` prints. It is not the app's
// version: the app states its own in its settings module.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace damsul {

inline constexpr const char* BUILD_VERSION_FLAG = "--build-version";

/// The build's version (one generated source defines it; a test build may link
/// another in its place).
const char* build_version();

/// Whether the program is asked for its build's version only.
inline bool build_version_requested(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), BUILD_VERSION_FLAG) != args.end();
}

}  // namespace damsul
