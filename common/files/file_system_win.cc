/*
 * Implements FileSystem for Windows over Win32 calls, with one instance handed out by
 * real_file_system. Entries are classed by their attributes, and a reparse point counts as a link
 * only when its tag, read through FindFirstFileW, marks a symbolic link or junction. Queries about
 * a link's target open the path following it, while appends, ownership checks and removals open or
 * act on the link itself. Failures are thrown as windows_error with the operation, the error code
 * and the paths, except in entry_kind, exists, target_kind and owned_by_this_user, which answer
 * missing or false instead.
 */
#include <algorithm>
#include <string>

#include "common/files/file_system.h"
#include "common/files/tree_removal.h"
#include "common/windows/windows_api.h"
// windows.h first: aclapi.h relies on its types.
#include <aclapi.h>

namespace damsul {
namespace {

// Symbolic links and junctions are links; other reparse points (cloud
// placeholders, deduplicated files) are ordinary files and folders.
bool is_link_tag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// Reads the reparse tag, which FindFirstFileW reports in dwReserved0 for a reparse point; false
// when the path cannot be found. The find handle can close before tag is set because only the
// copied data is used.
bool reparse_tag(const std::filesystem::path& p, DWORD& tag) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(p.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  tag = data.dwReserved0;
  return true;
}

class WindowsFileSystem : public FileSystem {
 public:
  EntryKind entry_kind(const path& p) override {
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kMissing;
    DWORD tag = 0;
    // Checked before the folder bit, since a junction or folder symlink also carries
    // FILE_ATTRIBUTE_DIRECTORY; a reparse point whose tag cannot be read falls through and is
    // classed by its other attributes.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && reparse_tag(p, tag) && is_link_tag(tag)) {
      return EntryKind::kLink;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
    return EntryKind::kFile;
  }

  bool exists(const path& p) override {
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    // A link: open it, following it, to see whether its target is there.
    ScopedHandle target(CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // A sharing violation means the target is there but held open without shared access, so it
    // still counts as existing; any other failure, such as a dangling link, gives false.
    return target.valid() || GetLastError() == ERROR_SHARING_VIOLATION;
  }

  EntryKind target_kind(const path& p) override {
    DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kMissing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link: what counts is its target.
      ScopedHandle target(CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      BY_HANDLE_FILE_INFORMATION info;
      // A link whose target cannot be opened or queried, a dangling one for instance, reports
      // kMissing rather than throwing.
      if (!target.valid() || !GetFileInformationByHandle(target.get(), &info)) {
        return EntryKind::kMissing;
      }
      attributes = info.dwFileAttributes;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
    return EntryKind::kFile;
  }

  void rename_no_replace(const path& src, const path& dst) override {
    // No flags: never replaces an existing destination, never copies across volumes.
    if (!MoveFileExW(src.c_str(), dst.c_str(), 0)) {
      throw windows_error("rename", GetLastError(), {src, dst});
    }
  }

  void replace_file(const path& src, const path& dst) override {
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
    if (!MoveFileExW(src.c_str(), dst.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      throw windows_error("rename", GetLastError(), {src, dst});
    }
  }

  std::vector<path> list_folder(const path& p) override {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((p / L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) throw windows_error("list folder", GetLastError(), {p});
    std::vector<path> names;
    do {
      const std::wstring name = data.cFileName;
      // Only bare names are returned, in the order the listing yields them; the . and .. entries
      // are dropped.
      if (name != L"." && name != L"..") names.emplace_back(name);
    } while (FindNextFileW(find, &data));
    // Read before FindClose, which could overwrite the last error; anything but
    // ERROR_NO_MORE_FILES means the listing stopped early.
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) throw windows_error("list folder", error, {p});
    return names;
  }

  void remove_file(const path& p) override {
    const DWORD attributes = GetFileAttributesW(p.c_str());
    // A link to a folder is itself a folder entry and goes with RemoveDirectoryW,
    // which removes the link and never its target.
    const bool folder_link = attributes != INVALID_FILE_ATTRIBUTES &&
                             (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                             (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    // A missing path falls to DeleteFileW, whose error is the one thrown.
    const BOOL ok = folder_link ? RemoveDirectoryW(p.c_str()) : DeleteFileW(p.c_str());
    if (!ok) throw windows_error("remove file", GetLastError(), {p});
  }

  void remove_empty_folder(const path& p) override {
    if (!RemoveDirectoryW(p.c_str())) throw windows_error("remove folder", GetLastError(), {p});
  }

  void copy_permissions(const path&, const path&) override {}

  void make_owner_writable(const path& p) override {
    const DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw windows_error("chmod", GetLastError(), {p});
    // Links are left untouched.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return;
    DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    // E.g. attributes of just FILE_ATTRIBUTE_READONLY clear to 0, which SetFileAttributesW does
    // not take, so FILE_ATTRIBUTE_NORMAL is used instead.
    if (cleared == 0) cleared = FILE_ATTRIBUTE_NORMAL;
    // No call is made when the read-only bit was already clear.
    if (cleared != attributes && !SetFileAttributesW(p.c_str(), cleared)) {
      throw windows_error("chmod", GetLastError(), {p});
    }
  }

  void append(const path& p, std::string_view bytes) override {
    // The link itself is opened, never its target, and refused below.
    ScopedHandle file(CreateFileW(p.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) throw windows_error("open", GetLastError(), {p});
    BY_HANDLE_FILE_INFORMATION info;
    // Only a regular disk file passes: a device, a folder or a link is refused with
    // ERROR_ACCESS_DENIED.
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
      throw windows_error("open", ERROR_ACCESS_DENIED, {p});  // not a file to write
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      // Each write asks for at most 1 MiB (1 << 20 bytes), so the count fits a DWORD whatever the
      // size of bytes; a short write loops on for the rest.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
      if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) {
        throw windows_error("write", GetLastError(), {p});
      }
      done += written;
    }
  }

  void create_new_folder(const path& p) override {
    // Fails with ERROR_ALREADY_EXISTS for anything there, links and junctions included.
    if (!CreateDirectoryW(p.c_str(), nullptr)) {
      throw windows_error("create folder", GetLastError(), {p});
    }
  }

  std::uint64_t free_space(const path& folder) override {
    ULARGE_INTEGER available_to_caller = {};
    // The amount available to the caller honours per-user quotas, so it can be below the volume's
    // total free bytes.
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available_to_caller, nullptr, nullptr)) {
      throw windows_error("GetDiskFreeSpaceExW", GetLastError(), {folder});
    }
    return available_to_caller.QuadPart;
  }

  path temp_folder() override {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
    // GetTempPathW returns the length without the terminator when the path fits, or the size it
    // needs otherwise, so a value above MAX_PATH + 1 means the buffer was too small; 0 is failure.
    if (length == 0 || length > MAX_PATH + 1) throw windows_error("GetTempPathW", GetLastError());
    return path(std::wstring(buffer, length)).lexically_normal();
  }

  std::chrono::system_clock::time_point modified_time(const path& p) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) {
      throw windows_error("stat", GetLastError(), {p});
    }
    // FILETIME: 100 ns units since 1601; 11644473600 s lie between 1601 and 1970.
    const std::uint64_t ticks = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                data.ftLastWriteTime.dwLowDateTime;
    // E.g. ticks of 116444736000000000 give 11644473600 s and so the 1970 epoch; the division
    // drops any fraction of a second.
    const auto since_1970 = static_cast<std::int64_t>(ticks / 10000000) - 11644473600;
    return std::chrono::system_clock::time_point(std::chrono::seconds(since_1970));
  }

  bool owned_by_this_user(const path& p) override {
    // The reparse-point flag makes the link's own owner the one checked, not its target's;
    // READ_CONTROL is the access GetSecurityInfo needs to read the owner.
    const ScopedHandle entry(CreateFileW(
        p.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // An entry that cannot be opened or queried counts as not owned.
    if (!entry.valid()) return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(entry.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
      return false;
    }
    // What an elevated run creates belongs to its default owner (the
    // administrators) rather than to its user.
    const bool own = owner != nullptr && IsValidSid(owner) &&
                     (sid_bytes(owner) == token_sid(GetCurrentProcess(), TokenUser) ||
                      sid_bytes(owner) == token_sid(GetCurrentProcess(), TokenOwner));
    // owner points into descriptor, so the comparison must finish before it is freed.
    LocalFree(descriptor);
    return own;
  }

  void remove_tree(const path& top, const TreeStepRunner& run_step) override {
    remove_tree_by_handle(top, run_step);
  }

  // The damsul:: qualifier reaches the platform primitives declared in output_files rather than
  // these members of the same name.
  void create_output_folder(const path& p) override { damsul::create_output_folder(p); }
  std::unique_ptr<OutputFile> create_output_file(const path& p) override {
    return damsul::create_output_file(p);
  }

  void flush_volume(const path&) override {}
  void flush_folder(const path&) override {}
};

}  // namespace

FileSystem& real_file_system() {
  // Function-local static: built on first call, thread-safely since C++11, and the same object for
  // every caller.
  static WindowsFileSystem file_system;
  return file_system;
}

}  // namespace damsul
