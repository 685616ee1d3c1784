#include "common/files/tree_removal.h"

#include <cerrno>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/files/tree_handles.h"
#include "common/text/utf8.h"

namespace damsul {
namespace tree_handles {

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    close();
    value_ = other.value_;
    other.value_ = kClosed;
  }
  return *this;
}

}  // namespace tree_handles

namespace {

using std::filesystem::path;
using Kind = TreeRemovalStep::Kind;
namespace handles = tree_handles;

class Walk {
 public:
  Walk(const path& top, const TreeStepRunner& run_step) : run_step_(run_step) {
    levels_.emplace_back(top, top);
  }

  void run() {
    step(Kind::kList, 0);
    while (!levels_.empty()) {
      const std::size_t level = levels_.size() - 1;
      if (levels_[level].next == levels_[level].names.size()) {
        // The folder above is reached (maybe again) while this one is open.
        if (level > 0) holds_open(level - 1);
        levels_[level].folder.close();
        step(Kind::kRemoveFolder, level);
        levels_.pop_back();
        continue;
      }
      const path name = levels_[level].names[levels_[level].next++];
      const path entry = levels_[level].where / name;
      if (holds_folder(level, name)) {
        levels_.emplace_back(name, entry);
        step(Kind::kList, level + 1);
      } else {
        run_step_(TreeRemovalStep{
            Kind::kRemoveFile, entry,
            [this, level, name, entry] { handles::remove_entry(folder(level), name, entry); },
            [this, level, name, entry] {
              handles::make_owner_writable(&folder(level), name, entry);
            }});
      }
    }
  }

 private:
  struct Level {
    Level(path name_above, path met_at) : name(std::move(name_above)), where(std::move(met_at)) {}

    path name;   // in the folder above; the top's whole path
    path where;  // the path the walk met it at
    handles::Folder folder;
    std::optional<handles::Identity> identity;  // once opened
    std::vector<path> names;
    std::size_t next = 0;
  };

  // The list or removal step of the folder at `level`, and its fix-up.
  void step(Kind kind, std::size_t level) {
    const path where = levels_[level].where;
    const auto run =
        kind == Kind::kList
            ? std::function<void()>([this, level] { list(level); })
            : [this, level] {
                handles::remove_folder(parent_of(level), levels_[level].name, levels_[level].where);
              };
    run_step_(TreeRemovalStep{kind, where, run, [this, level] {
                                handles::make_owner_writable(parent_of(level), levels_[level].name,
                                                             levels_[level].where);
                              }});
  }

  void list(std::size_t level) {
    Level& current = levels_[level];
    current.names.clear();
    current.next = 0;
    current.names = handles::list(folder(level), current.where);
  }

  void holds_open(std::size_t level) {
    try {
      folder(level);
    } catch (const Error&) {
      // The step that needs it meets the same failure and reports it.
    }
  }

  bool holds_folder(std::size_t level, const path& name) {
    try {
      return handles::is_folder(folder(level), name);
    } catch (const Error&) {
      return false;  // its removal step meets the same failure and reports it
    }
  }

  // The open folder above `level`; none for the top.
  const handles::Folder* parent_of(std::size_t level) {
    return level == 0 ? nullptr : &folder(level - 1);
  }

  // The folder at `level`, opened (again) if need be. The walk holds at most
  // handles::kMostOpenFolders open: a deeper tree's folders are closed from the
  // top down as the walk descends. Climbing back, a closed folder is opened as the
  // parent of the open one below it, or else name by name from the nearest one
  // still open; either way it must be the very folder met before.
  const handles::Folder& folder(std::size_t level) {
    if (levels_[level].folder.is_open()) return levels_[level].folder;
    if (level + 1 < levels_.size() && levels_[level + 1].folder.is_open() &&
        reopen_as_parent(level)) {
      return levels_[level].folder;
    }
    std::size_t first = level;
    while (first > 0 && !levels_[first - 1].folder.is_open()) --first;
    for (std::size_t reopened = first; reopened <= level; ++reopened) open(reopened);
    return levels_[level].folder;
  }

  bool reopen_as_parent(std::size_t level) {
    Level& current = levels_[level];
    try {
      handles::Folder opened = handles::open_parent(levels_[level + 1].folder, current.where);
      if (!current.identity || handles::identity_of(opened, current.where) != *current.identity) {
        return false;
      }
      current.folder = std::move(opened);
      return true;
    } catch (const Error&) {
      return false;
    }
  }

  void open(std::size_t level) {
    Level& current = levels_[level];
    handles::Folder opened = handles::open_folder(level == 0 ? nullptr : &levels_[level - 1].folder,
                                                  current.name, current.where);
    const handles::Identity identity = handles::identity_of(opened, current.where);
    if (current.identity && *current.identity != identity) {
      // The folder met before is no longer there.
      throw OsError::with_message(
          ENOENT, "folder moved or replaced during its removal: " + path_to_utf8(current.where));
    }
    current.identity = identity;
    current.folder = std::move(opened);
    if (level >= handles::kMostOpenFolders) {
      levels_[level - handles::kMostOpenFolders].folder.close();
    }
  }

  const TreeStepRunner& run_step_;
  std::vector<Level> levels_;
};

}  // namespace

void remove_tree_by_handle(const path& top, const TreeStepRunner& run_step) {
  Walk(top, run_step).run();
}

void remove_tree_once(FileSystem& fs, const path& top, const RemovalStep& run_step) {
  fs.remove_tree(top, [&](const TreeRemovalStep& step) { run_step(step.run, step.entry); });
}

}  // namespace damsul
