// The few handle operations that the tree removal's walk (tree_removal.cc) is
// made of, one platform half each (tree_removal_posix.cc, tree_removal_win.cc).
// Every folder is opened relative to the open folder that holds it and never
// through a link; every entry is removed relative to its open folder. Failures
// throw OsError naming `where`, the entry's path as the walk met it, which the
// calls below never use to reach anything (but the top folder's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace damsul::tree_handles {

using std::filesystem::path;

/// What tells one folder from another: POSIX device and inode; Windows volume
/// serial number and file index.
struct Identity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const Identity&) const = default;
};

/// One open folder (POSIX: a descriptor; Windows: a handle), closed when it goes.
class Folder {
 public:
  Folder() = default;
  ~Folder() { close(); }
  Folder(Folder&& other) noexcept : value_(other.value_) { other.value_ = kClosed; }
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool is_open() const { return value_ != kClosed; }
  void close();

  // The descriptor or the handle's value; only the platform halves look at it.
  static constexpr std::intptr_t kClosed = -1;
  explicit Folder(std::intptr_t value) : value_(value) {}
  std::intptr_t value() const { return value_; }

 private:
  std::intptr_t value_ = kClosed;
};

/// Opens the folder `name` of `parent`, or, without a parent, the folder at the
/// path `name`, for listing and removal. Refuses a link (Windows: any reparse
/// point) and anything else that is not a folder, without following it.
Folder open_folder(const Folder* parent, const path& name, const path& where);

/// Opens the folder that holds `folder` now (POSIX: its ".."). Windows has no such
/// open and fails.
Folder open_parent(const Folder& folder, const path& where);

/// How many folders the walk may hold open at once: POSIX stays well within the
/// descriptor limit; Windows handles are plentiful.
extern const std::size_t kMostOpenFolders;

Identity identity_of(const Folder& folder, const path& where);

/// The names in `folder`, without "." and "..", in the system's order.
std::vector<path> list(const Folder& folder, const path& where);

/// Whether `name` in `parent` is a folder to enter, a link not followed (Windows:
/// a reparse point is never one). False when that cannot be told.
bool is_folder(const Folder& parent, const path& name);

/// Removes the file, link or other non-folder `name` of `parent`; a link goes as
/// a link, its target untouched.
void remove_entry(const Folder& parent, const path& name, const path& where);

/// Removes the empty folder `name` of `parent` (without a parent: at the path
/// `name`); a link there is refused and stays.
void remove_folder(const Folder* parent, const path& name, const path& where);

/// Gives the owner full rights on `name` of `parent` (without a parent: at the
/// path `name`) as FileSystem::make_owner_writable does; a link is left alone.
void make_owner_writable(const Folder* parent, const path& name, const path& where);

}  // namespace damsul::tree_handles
