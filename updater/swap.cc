#include "updater/swap.h"

#include <functional>
#include <vector>

#include "common/error.h"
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
void _onerror(const std::function<void()>& step, const path& entry) {
  try {
    os().fs->make_owner_writable(entry);
  } catch (const OsError&) {
  }
  try {
    step();
  } catch (const OsError&) {
  }
}

// Performs one removal step, handing a failure to the handler.
void run_step(const std::function<void()>& step, const path& entry) {
  try {
    step();
  } catch (const OsError&) {
    _onerror(step, entry);
  }
}

}  // namespace

void remove_folder_once(const path& top, const RemovalStep& run_step) {
  struct Level {
    path folder;
    std::vector<path> names;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  const auto enter = [&](const path& folder) {
    Level level{folder, {}};
    run_step([&] { level.names = os().fs->list_folder(folder); }, folder);
    levels.push_back(std::move(level));
  };
  enter(top);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.names.size()) {
      const path folder = level.folder;
      levels.pop_back();
      run_step([&] { os().fs->remove_empty_folder(folder); }, folder);
      continue;
    }
    const path entry = level.folder / level.names[level.next++];
    if (os().fs->entry_kind(entry) == EntryKind::kFolder) {
      enter(entry);
    } else {
      run_step([&] { os().fs->remove_file(entry); }, entry);
    }
  }
}

void _rename_retry(const path& src, const path& dst, int tries) {
  for (int attempt = 1;; ++attempt) {
    try {
      os().fs->rename_no_replace(src, dst);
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
    if (os().fs->entry_kind(path) != EntryKind::kLink) remove_folder_once(path, run_step);
    if (os().fs->entry_kind(path) == EntryKind::kMissing) return;
    os().sleeper->sleep(kRemovalPassWait);
  }
}

}  // namespace updater
