// The tree removal's handle operations on POSIX: descriptors opened with
// openat(O_NOFOLLOW | O_DIRECTORY), entries examined with fstatat and removed
// with unlinkat, all relative to the descriptor of the folder that holds them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/base/error.h"
#include "common/files/tree_handles.h"

namespace damsul::tree_handles {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int descriptor(const Folder& folder) { return static_cast<int>(folder.value()); }

// The descriptor to resolve `name` against: the parent's, or the working folder's
// for the top's whole path.
int base_of(const Folder* parent) { return parent == nullptr ? AT_FDCWD : descriptor(*parent); }

// The top's path without trailing separators, which would make the system
// follow a link at its end.
path without_trailing_separator(path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

path resolved_name(const Folder* parent, const path& name) {
  return parent == nullptr ? without_trailing_separator(name) : name;
}

}  // namespace

void Folder::close() {
  if (value_ == kClosed) return;
  ::close(static_cast<int>(value_));
  value_ = kClosed;
}

Folder open_folder(const Folder* parent, const path& name, const path& where) {
  const int fd = ::openat(base_of(parent), resolved_name(parent, name).c_str(), kFolderFlags);
  // A link there fails with ELOOP (or ENOTDIR): it is never followed.
  if (fd < 0) throw OsError::from_errno("list folder", errno, {where});
  return Folder(fd);
}

Folder open_parent(const Folder& folder, const path& where) {
  const int fd = ::openat(descriptor(folder), "..", kFolderFlags);
  if (fd < 0) throw OsError::from_errno("open folder", errno, {where});
  return Folder(fd);
}

const std::size_t kMostOpenFolders = 32;

Identity identity_of(const Folder& folder, const path& where) {
  struct stat info;
  if (::fstat(descriptor(folder), &info) != 0) throw OsError::from_errno("stat", errno, {where});
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::vector<path> list(const Folder& folder, const path& where) {
  // The listing reads through a copy of the descriptor, which the stream owns.
  const int copy = ::fcntl(descriptor(folder), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw OsError::from_errno("list folder", errno, {where});
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    const int error = errno;
    ::close(copy);
    throw OsError::from_errno("list folder", error, {where});
  }
  ::rewinddir(stream);  // the copy shares its position with earlier listings
  std::vector<path> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
    errno = 0;
  }
  const int read_error = errno;
  ::closedir(stream);
  if (read_error != 0) throw OsError::from_errno("list folder", read_error, {where});
  return names;
}

bool is_folder(const Folder& parent, const path& name) {
  struct stat info;
  return ::fstatat(descriptor(parent), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(info.st_mode);
}

void remove_entry(const Folder& parent, const path& name, const path& where) {
  if (::unlinkat(descriptor(parent), name.c_str(), 0) != 0) {
    throw OsError::from_errno("remove file", errno, {where});
  }
}

void remove_folder(const Folder* parent, const path& name, const path& where) {
  // Never follows a link at the name: that fails with ENOTDIR.
  if (::unlinkat(base_of(parent), resolved_name(parent, name).c_str(), AT_REMOVEDIR) != 0) {
    throw OsError::from_errno("remove folder", errno, {where});
  }
}

void make_owner_writable(const Folder* parent, const path& name, const path& where) {
  const int base = base_of(parent);
  const path resolved = resolved_name(parent, name);
  struct stat info;
  if (::fstatat(base, resolved.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    return;
  }
  // Should a link have taken its place meanwhile, this refuses it too.
  if (::fchmodat(base, resolved.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) {
    throw OsError::from_errno("chmod", errno, {where});
  }
}

}  // namespace damsul::tree_handles
