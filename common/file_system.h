// The file-system seam: the few operations the programs' logic needs, with the
// same meaning on Windows and POSIX. Failures throw OsError naming the paths.
// Tests wrap the real file system in a ForwardingFileSystem to inject one fault
// into otherwise real behaviour.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace damsul {

/// What an entry is, links not followed. A link is a symbolic link or, on
/// Windows, a directory junction.
enum class EntryKind { kMissing, kFile, kFolder, kLink, kOther };

class FileSystem {
 public:
  using path = std::filesystem::path;
  virtual ~FileSystem() = default;

  /// The entry at `p` itself. A path that cannot be examined counts as missing.
  virtual EntryKind entry_kind(const path& p) = 0;
  /// Whether something exists at `p`, following links: a dangling link counts as
  /// absent, and so does a path that cannot be examined. Never throws.
  virtual bool exists(const path& p) = 0;
  /// One system rename. Fails if `dst` exists (POSIX: EEXIST; Windows: 183 or 80)
  /// and fails rather than copy when `dst` is on another volume.
  virtual void rename_no_replace(const path& src, const path& dst) = 0;
  /// The names of the entries of a folder, without "." and "..".
  virtual std::vector<path> list_folder(const path& p) = 0;
  /// Removes a file or a link; a link to a folder is removed as a link.
  virtual void remove_file(const path& p) = 0;
  /// Removes an empty folder.
  virtual void remove_empty_folder(const path& p) = 0;
  /// Gives the owner full rights (POSIX mode 0700; on Windows, clears the
  /// read-only attribute). A link is left alone: its target is never changed.
  virtual void make_owner_writable(const path& p) = 0;
  /// Appends bytes to a file, creating the file (never its folder) if missing.
  /// Never writes through a link planted at `p`.
  virtual void append(const path& p, std::string_view bytes) = 0;
};

/// The platform's file system.
FileSystem& real_file_system();

/// Forwards every call; tests derive from it and override the call to break.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  EntryKind entry_kind(const path& p) override { return inner_.entry_kind(p); }
  bool exists(const path& p) override { return inner_.exists(p); }
  void rename_no_replace(const path& src, const path& dst) override {
    inner_.rename_no_replace(src, dst);
  }
  std::vector<path> list_folder(const path& p) override { return inner_.list_folder(p); }
  void remove_file(const path& p) override { inner_.remove_file(p); }
  void remove_empty_folder(const path& p) override { inner_.remove_empty_folder(p); }
  void make_owner_writable(const path& p) override { inner_.make_owner_writable(p); }
  void append(const path& p, std::string_view bytes) override { inner_.append(p, bytes); }

 private:
  FileSystem& inner_;
};

}  // namespace damsul
