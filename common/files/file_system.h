// The file-system seam: every file-system operation the programs' logic needs,
// with the same meaning on Windows and POSIX. Failures throw OsError naming the
// paths. Tests wrap the real file system in a ForwardingFileSystem to inject one
// fault into otherwise real behaviour; one object stands for the whole seam.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/output_files.h"

namespace damsul {

/// What an entry is, links not followed. A link is a symbolic link or, on
/// Windows, a directory junction.
enum class EntryKind { kMissing, kFile, kFolder, kLink, kOther };

/// One step of FileSystem::remove_tree, done relative to a folder that the walk
/// holds open, never through the entry's path.
struct TreeRemovalStep {
  enum class Kind {
    kList,          // opens the folder `entry` (a link is refused) and lists it
    kRemoveFile,    // removes the file, link or other non-folder `entry`
    kRemoveFolder,  // removes the folder `entry`, emptied by the steps before
  };
  Kind kind;
  /// Where the walk met the entry: for messages, and for faults that a test
  /// injects by path. Someone else may have swapped it since.
  std::filesystem::path entry;
  /// The step. Throws OsError naming `entry`; may run again after a failure.
  std::function<void()> run;
  /// Gives the owner full rights on `entry` as FileSystem::make_owner_writable
  /// does (a link is left alone), reaching it the way `run` does.
  std::function<void()> make_owner_writable;
};

/// Runs one step of a tree removal and decides what its failure does: ignore it,
/// retry it, or let it escape and end the walk. The step lasts for the call only.
using TreeStepRunner = std::function<void(const TreeRemovalStep& step)>;

class FileSystem {
 public:
  using path = std::filesystem::path;
  virtual ~FileSystem() = default;

  /// The entry at `p` itself. A path that cannot be examined counts as missing.
  virtual EntryKind entry_kind(const path& p) = 0;
  /// Whether something exists at `p`, following links: a dangling link counts as
  /// absent, and so does a path that cannot be examined. Never throws.
  virtual bool exists(const path& p) = 0;
  /// The entry that `p` leads to, links followed: never kLink, and kMissing for
  /// a dangling link or a path that cannot be examined.
  virtual EntryKind target_kind(const path& p) = 0;
  /// One system rename. Fails if `dst` exists (POSIX: EEXIST; Windows: 183 or 80)
  /// and fails rather than copy when `dst` is on another volume.
  virtual void rename_no_replace(const path& src, const path& dst) = 0;
  /// Renames the file `src` over the file `dst` in one step, so that a reader
  /// finds the old file or the new one, never none (POSIX: rename; Windows:
  /// MoveFileExW with MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH).
  /// Never across volumes.
  virtual void replace_file(const path& src, const path& dst) = 0;
  /// The names of the entries of a folder, without "." and "..".
  virtual std::vector<path> list_folder(const path& p) = 0;
  /// Removes a file or a link; a link to a folder is removed as a link.
  virtual void remove_file(const path& p) = 0;
  /// Removes an empty folder.
  virtual void remove_empty_folder(const path& p) = 0;
  /// Gives the owner full rights (POSIX mode 0700; on Windows, clears the
  /// read-only attribute). A link is left alone: its target is never changed.
  virtual void make_owner_writable(const path& p) = 0;
  /// Gives the file `to` the access rights of `from` (links followed), as a file
  /// that replaces another keeps its rights: POSIX, the mode's permission bits
  /// (an executable stays one); Windows, nothing (a file takes its folder's).
  virtual void copy_permissions(const path& from, const path& to) = 0;
  /// Appends bytes to a file, creating the file (never its folder) if missing.
  /// Writes only to a regular file (POSIX: one owned by this user), never through
  /// a link planted at `p`, and never blocks on a named pipe or device there: such
  /// an entry fails the call.
  virtual void append(const path& p, std::string_view bytes) = 0;
  /// Creates the folder `p` in its existing parent. Fails with EEXIST (Windows: 183)
  /// when anything at all is there, a link or a dangling link included; nothing is
  /// ever created through a link. POSIX: mode 0700.
  virtual void create_new_folder(const path& p) = 0;
  /// Creates a new folder in `parent` whose name is `prefix` and 12 random letters
  /// and digits, as create_new_folder does; another name is tried when one is taken
  /// (at most 100 tries). Returns its path. Private folders among shared temporary
  /// files are made this way, where someone else may have planted a link.
  virtual path create_unique_folder(const path& parent, std::string_view prefix);
  /// The bytes that this user may still write on the volume that holds `folder`
  /// (within a disk quota, where one applies). Fails when the system cannot tell,
  /// for instance for a folder that does not exist.
  virtual std::uint64_t free_space(const path& folder) = 0;
  /// The system's temporary folder. Fails when there is none to be had.
  virtual path temp_folder() = 0;
  /// Creates the folder `p` in its existing parent; an existing folder is no
  /// error. A link or anything else that is not a folder there is refused.
  virtual void create_output_folder(const path& p) = 0;
  /// Creates the regular file `p`, or empties one that exists there, for writing;
  /// never through a link, never anything but a regular file.
  virtual std::unique_ptr<OutputFile> create_output_file(const path& p) = 0;
  /// Opens the existing regular file `p` of this account for writing after its
  /// last byte and sets `*size` to its length then (output_files.h:
  /// open_output_file_at_end); never through a link.
  virtual std::unique_ptr<OutputFile> open_output_file_at_end(const path& p, std::uint64_t* size);
  /// Puts on disk the data written so far to files of the volume that holds `p`
  /// (POSIX: syncfs; Windows: nothing to do, output files are flushed as they
  /// close), so that a rename made visible after it never shows a file whose
  /// data a power cut lost.
  virtual void flush_volume(const path& p) = 0;
  /// Puts on disk the folder `p`'s own entries, such as a rename into it (POSIX:
  /// fsync of the folder; Windows: nothing to do, the file system journals them).
  virtual void flush_folder(const path& p) = 0;
  /// When the entry at `p` itself (a link not followed) was last written.
  virtual std::chrono::system_clock::time_point modified_time(const path& p) = 0;
  /// Whether the entry at `p` itself (a link not followed) belongs to the account
  /// this process runs as (POSIX: its owner is the effective user id; Windows: its
  /// owner SID is the process token's user or default owner). False when that
  /// cannot be told, for instance when nothing is there.
  virtual bool owned_by_this_user(const path& p) = 0;
  /// One pass over the folder tree at `top`, by handle: each folder is opened
  /// relative to the folder that holds it and never through a link, so that
  /// nobody who can write somewhere inside, or swap a folder for a link while the
  /// walk goes on, can lead it outside. In each folder its files and links go in
  /// listing order, each subfolder as it comes, then the folder itself; a link
  /// (Windows: any reparse point) is removed as an entry and never entered. A
  /// link at `top` itself is neither entered nor removed. Every step goes through
  /// `run_step`; a folder whose listing fails counts as empty. The walk keeps its
  /// place in a list, not on the call stack, and never a whole path (POSIX: nor
  /// more than a few dozen descriptors), so any depth is safe. The platform's
  /// walk: tree_removal.h.
  virtual void remove_tree(const path& top, const TreeStepRunner& run_step) = 0;
};

/// The platform's file system.
FileSystem& real_file_system();

/// Forwards every call; tests derive from it and override the call to break.
///
/// remove_tree is forwarded with each of its steps passed through this object's
/// own list_folder, remove_file, remove_empty_folder and make_owner_writable
/// for the step's entry, so that a fault injected there by path (or a cut)
/// reaches tree removals too. When such a call comes back here for the entry of
/// the step under way, the step itself runs, by handle, in place of the call by
/// path (a listing then returns no names: the walk keeps its own).
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  EntryKind entry_kind(const path& p) override { return inner_.entry_kind(p); }
  bool exists(const path& p) override { return inner_.exists(p); }
  EntryKind target_kind(const path& p) override { return inner_.target_kind(p); }
  void rename_no_replace(const path& src, const path& dst) override {
    inner_.rename_no_replace(src, dst);
  }
  void replace_file(const path& src, const path& dst) override { inner_.replace_file(src, dst); }
  std::vector<path> list_folder(const path& p) override;
  void remove_file(const path& p) override;
  void remove_empty_folder(const path& p) override;
  void make_owner_writable(const path& p) override;
  void copy_permissions(const path& from, const path& to) override {
    inner_.copy_permissions(from, to);
  }
  void append(const path& p, std::string_view bytes) override { inner_.append(p, bytes); }
  void create_new_folder(const path& p) override { inner_.create_new_folder(p); }
  // create_unique_folder is not forwarded: it creates through this object's
  // create_new_folder, so that a fault injected there reaches it too.
  std::uint64_t free_space(const path& folder) override { return inner_.free_space(folder); }
  path temp_folder() override { return inner_.temp_folder(); }
  void create_output_folder(const path& p) override { inner_.create_output_folder(p); }
  std::unique_ptr<OutputFile> create_output_file(const path& p) override {
    return inner_.create_output_file(p);
  }
  std::unique_ptr<OutputFile> open_output_file_at_end(const path& p, std::uint64_t* size) override {
    return inner_.open_output_file_at_end(p, size);
  }
  void flush_volume(const path& p) override { inner_.flush_volume(p); }
  void flush_folder(const path& p) override { inner_.flush_folder(p); }
  std::chrono::system_clock::time_point modified_time(const path& p) override {
    return inner_.modified_time(p);
  }
  bool owned_by_this_user(const path& p) override { return inner_.owned_by_this_user(p); }
  void remove_tree(const path& top, const TreeStepRunner& run_step) override;

 private:
  // Whether a call for `p` stands for the run, or for the make_owner_writable,
  // of the tree step passing through this object.
  bool runs_step(const path& p, TreeRemovalStep::Kind kind) const;
  bool fixes_step(const path& p) const;

  FileSystem& inner_;
  // The tree step under way, and which of its parts.
  const TreeRemovalStep* step_ = nullptr;
  bool fixing_ = false;
};

}  // namespace damsul
