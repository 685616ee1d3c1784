// How a patch run ended, as the driver reports it.
#pragma once

namespace updater {

enum class PatchOutcome {
  kOk,        // the new app is in place
  kDeferred,  // staged for the launcher's next start: the app folder stayed locked
  kStaged,    // staged for the launcher's next start, as asked (--stage-only)
  kFail,      // the old app stays (or was put back)
};

/// The word of the log's closing line: "ok", "deferred", "staged" or "fail".
inline const char* outcome_word(PatchOutcome outcome) {
  switch (outcome) {
    case PatchOutcome::kOk:
      return "ok";
    case PatchOutcome::kDeferred:
      return "deferred";
    case PatchOutcome::kStaged:
      return "staged";
    case PatchOutcome::kFail:
      break;
  }
  return "fail";
}

}  // namespace updater
