/*
 * Implements the FileSystem seam on POSIX with one system call per operation where it can. Calls
 * that must not follow links use lstat, O_NOFOLLOW or mkdir's own refusal, and errors become
 * OsError with the errno and the paths. Output files and tree removal go to the free functions of
 * output_files.h and tree_removal.h.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/base/error.h"
#include "common/files/file_system.h"
#include "common/files/tree_removal.h"

namespace damsul {
namespace {

EntryKind kind_of(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(info.st_mode)) return EntryKind::kFolder;
  if (S_ISREG(info.st_mode)) return EntryKind::kFile;
  return EntryKind::kOther;
}

class PosixFileSystem : public FileSystem {
 public:
  EntryKind entry_kind(const path& p) override {
    struct stat info;
    // Any lstat failure gives kMissing, whether nothing is there or the path runs through a file.
    if (::lstat(p.c_str(), &info) != 0) return EntryKind::kMissing;
    return kind_of(info);
  }

  EntryKind target_kind(const path& p) override {
    struct stat info;
    // stat follows links, so a dangling link ends here as kMissing and a link never comes back as
    // kLink.
    if (::stat(p.c_str(), &info) != 0) return EntryKind::kMissing;
    return kind_of(info);
  }

  bool exists(const path& p) override {
    struct stat info;
    return ::stat(p.c_str(), &info) == 0;
  }

  void rename_no_replace(const path& src, const path& dst) override {
    // With RENAME_NOREPLACE the kernel fails with EEXIST instead of replacing dst.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
      throw OsError::from_errno("rename", errno, {src, dst});
    }
  }

  void replace_file(const path& src, const path& dst) override {
    if (::rename(src.c_str(), dst.c_str()) != 0) {
      throw OsError::from_errno("rename", errno, {src, dst});
    }
  }

  std::vector<path> list_folder(const path& p) override {
    DIR* folder = ::opendir(p.c_str());
    if (folder == nullptr) throw OsError::from_errno("list folder", errno, {p});
    std::vector<path> names;
    // readdir returns null both at the end and on an error. errno is cleared before each call and
    // read after the loop to tell the two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.emplace_back(entry->d_name);
      }
      errno = 0;
    }
    const int read_error = errno;
    ::closedir(folder);
    if (read_error != 0) throw OsError::from_errno("list folder", read_error, {p});
    return names;
  }

  void remove_file(const path& p) override {
    if (::unlink(p.c_str()) != 0) throw OsError::from_errno("remove file", errno, {p});
  }

  void remove_empty_folder(const path& p) override {
    if (::rmdir(p.c_str()) != 0) throw OsError::from_errno("remove folder", errno, {p});
  }

  void make_owner_writable(const path& p) override {
    // chmod follows links, so a link is skipped to keep its target untouched.
    if (entry_kind(p) == EntryKind::kLink) return;
    if (::chmod(p.c_str(), 0700) != 0) throw OsError::from_errno("chmod", errno, {p});
  }

  void copy_permissions(const path& from, const path& to) override {
    struct stat info;
    if (::stat(from.c_str(), &info) != 0) throw OsError::from_errno("stat", errno, {from});
    // Masking with 07777 keeps the permission bits with setuid, setgid and sticky and drops the
    // file type, so a mode of 0100755 gives 0755.
    if (::chmod(to.c_str(), info.st_mode & 07777) != 0) {
      throw OsError::from_errno("chmod", errno, {to});
    }
  }

  void append(const path& p, std::string_view bytes) override {
    // Non-blocking: a named pipe planted at the path must not stall the caller.
    const int fd = ::open(
        p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) throw OsError::from_errno("open", errno, {p});
    struct stat info;
    // fstat checks the object actually opened. A pipe, a device or a file owned by another user is
    // closed and reported as EPERM.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
      ::close(fd);
      throw OsError::from_errno("open", EPERM, {p});  // not a file of ours to write
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      // An interrupted write is retried, and a short write goes on from where it stopped. Ten
      // bytes written as 4 then 6 end with done at 10.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write returning 0 sets no errno, so the failure is reported as ENOSPC.
        const int write_error = n < 0 ? errno : ENOSPC;
        ::close(fd);
        throw OsError::from_errno("write", write_error, {p});
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw OsError::from_errno("close", errno, {p});
  }

  void create_new_folder(const path& p) override {
    // mkdir never follows a link at the last component: it fails with EEXIST.
    if (::mkdir(p.c_str(), 0700) != 0) throw OsError::from_errno("create folder", errno, {p});
  }

  std::uint64_t free_space(const path& folder) override {
    struct statvfs volume;
    if (::statvfs(folder.c_str(), &volume) != 0) {
      throw OsError::from_errno("statvfs", errno, {folder});
    }
    // f_bavail: the blocks free for unprivileged users.
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
  }

  path temp_folder() override {
    const char* configured = std::getenv("TMPDIR");
    if (configured != nullptr && *configured != '\0') return configured;
    return "/tmp";
  }

  std::chrono::system_clock::time_point modified_time(const path& p) override {
    struct stat info;
    if (::lstat(p.c_str(), &info) != 0) throw OsError::from_errno("stat", errno, {p});
    // st_mtime holds whole seconds, so the result has one-second resolution.
    return std::chrono::system_clock::from_time_t(info.st_mtime);
  }

  bool owned_by_this_user(const path& p) override {
    struct stat info;
    // lstat does not follow a link, so a link's own owner is compared, and any failure gives
    // false.
    return ::lstat(p.c_str(), &info) == 0 && info.st_uid == ::geteuid();
  }

  void remove_tree(const path& top, const TreeStepRunner& run_step) override {
    remove_tree_by_handle(top, run_step);
  }

  void create_output_folder(const path& p) override { damsul::create_output_folder(p); }
  std::unique_ptr<OutputFile> create_output_file(const path& p) override {
    return damsul::create_output_file(p);
  }

  void flush_volume(const path& p) override { flush(p, "syncfs", ::syncfs); }
  void flush_folder(const path& p) override { flush(p, "fsync", ::fsync); }

 private:
  static void flush(const path& p, const char* operation, int (*call)(int)) {
    // The path is opened as a folder. syncfs then flushes the whole file system that holds it,
    // while fsync flushes only the folder itself.
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw OsError::from_errno(operation, errno, {p});
    const int result = call(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0) throw OsError::from_errno(operation, error, {p});
  }
};

}  // namespace

FileSystem& real_file_system() {
  // A function-local static, built on the first call and shared by every caller.
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace damsul
