#include "updater/swap.h"

#include "common/base/error.h"
#include "common/files/file_system.h"
#include "updater/os.h"

namespace updater {
namespace {

using damsul::EntryKind;
using damsul::OsError;
using std::filesystem::path;

constexpr double kRenameRetryWait = 0.5;
constexpr int kRemovalPasses = 3;
constexpr double kRemovalPassWait = 0.4;

// The failure handler of a removal step: give the owner full rights on the entry
// (on Windows this clears the read-only attribute), then perform the same step
// once more. Failures of either are ignored.
void _onerror(const damsul::TreeRemovalStep& step) {
  try {
    step.make_owner_writable();
  } catch (const OsError&) {
  }
  try {
    step.run();
  } catch (const OsError&) {
  }
}

// Performs one removal step, handing a failure to the handler.
void run_step(const damsul::TreeRemovalStep& step) {
  try {
    step.run();
  } catch (const OsError&) {
    _onerror(step);
  }
}

// A swap rename survives a power cut only once its folder is on disk; a folder
// that cannot be flushed still has the rename, as it would without this.
void flush_folder_of(const path& renamed) {
  try {
    os().fs->flush_folder(renamed.parent_path());
  } catch (const OsError&) {
  }
}

}  // namespace

void _rename_retry(const path& src, const path& dst, int tries) {
  for (int attempt = 1;; ++attempt) {
    try {
      os().fs->rename_no_replace(src, dst);
      flush_folder_of(dst);
      return;
    } catch (const OsError&) {
      if (attempt >= tries) throw;
    }
    os().sleeper->sleep(kRenameRetryWait);
  }
}

void _rmtree(const path& path) {
  if (os().fs->entry_kind(path) == EntryKind::kMissing) return;
  for (int pass = 0; pass < kRemovalPasses; ++pass) {
    // A link at the path itself is refused: removing through it could reach
    // whatever it points to, and removing it would surprise the caller.
    if (os().fs->entry_kind(path) != EntryKind::kLink) os().fs->remove_tree(path, run_step);
    if (os().fs->entry_kind(path) == EntryKind::kMissing) return;
    os().sleeper->sleep(kRemovalPassWait);
  }
}

}  // namespace updater
