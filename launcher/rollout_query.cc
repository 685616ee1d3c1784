/*
 * Reads the VERSION and PERCENT after the --in-rollout flag and turns the online check's answer
 * into an exit status. Malformed arguments are reported on standard error.
 */
#include "launcher/rollout_query.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "launcher/os.h"
#include "launcher/update_check.h"

namespace launcher {
namespace {

// A share as the reply states it: a plain decimal number from 0 to 100.
std::optional<double> share_of(const std::string& text) {
  // Only digits and dots, up to 16 characters, so signs, exponents and spaces fail here: "-5" and
  // "1e2" are refused before strtod.
  if (text.empty() || text.size() > 16 ||
      text.find_first_not_of("0123456789.") != std::string::npos) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double share = std::strtod(text.c_str(), &end);
  // strtod must use the whole text: "." converts nothing and "1.2.3" stops after "1.2", so both
  // are refused.
  if (end != text.c_str() + text.size() || share > 100) return std::nullopt;
  return share;
}

}  // namespace

int run_rollout_query(const std::vector<std::string>& args, const std::filesystem::path& app_dir) {
  const auto flag = std::find(args.begin(), args.end(), ROLLOUT_QUERY_FLAG);
  // Needs the flag and two values after it; a missing flag gives a distance of 0. flag[1] is read
  // only once share is set.
  const std::optional<double> share = args.end() - flag >= 3 ? share_of(flag[2]) : std::nullopt;
  if (!share || flag[1].empty()) {
    err_line("[updater] 사용법: DamsulStudio.exe --in-rollout VERSION PERCENT (0~100)");
    return ROLLOUT_USAGE_ERROR;
  }
  return takes_offered_share(app_dir, flag[1], share) ? IN_ROLLOUT : OUT_OF_ROLLOUT;
}

}  // namespace launcher
