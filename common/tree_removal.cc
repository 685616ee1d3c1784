/*
 * Removes a folder tree depth-first with a stack of Level records, one per open folder, each
 * holding its listing and the index of the next name. A folder is listed when entered and removed
 * once its last name is handled, so its children are removed before it.
 */
#include "common/tree_removal.h"

#include <utility>
#include <vector>

namespace damsul {

void remove_tree_once(FileSystem& fs, const std::filesystem::path& top,
                      const RemovalStep& run_step) {
  using std::filesystem::path;
  struct Level {
    path folder;
    std::vector<path> names;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  const auto enter = [&](const path& folder) {
    Level level{folder, {}};
    // If the listing fails and run_step absorbs the failure, names stays empty and the folder is
    // removed on the next pass.
    run_step([&] { level.names = fs.list_folder(folder); }, folder);
    levels.push_back(std::move(level));
  };
  enter(top);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.names.size()) {
      const path folder = level.folder;
      levels.pop_back();
      run_step([&] { fs.remove_empty_folder(folder); }, folder);
      continue;
    }
    // entry is a copy made before enter() pushes onto levels, which may reallocate the vector that
    // level refers to.
    const path entry = level.folder / level.names[level.next++];
    if (fs.entry_kind(entry) == EntryKind::kFolder) {
      enter(entry);
    } else {
      run_step([&] { fs.remove_file(entry); }, entry);
    }
  }
}

}  // namespace damsul
