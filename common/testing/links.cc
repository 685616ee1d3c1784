/*
 * Makes folder symbolic links and directory junctions for tests. On Windows it uses Win32 calls
 * and a hand-filled mount-point reparse buffer; elsewhere it uses std::filesystem, and junctions
 * are refused. ReportedLinks answers entry_kind with kLink for the paths in its set and forwards
 * every other question.
 */
#include "common/testing/links.h"

#include <system_error>

#ifdef _WIN32
#include <cstring>
#include <vector>

#include "common/windows/windows_api.h"
// Not part of windows.h when it is included lean.
#include <winioctl.h>
#endif

namespace damsul::testing {

#ifdef _WIN32
bool create_folder_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  // Some systems (Wine) report success without creating anything: look.
  return CreateSymbolicLinkW(
             link.c_str(), target.c_str(),
             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
         GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// The mount-point layout of the reparse data (declared in the driver kit only).
struct MountPointReparseBuffer {
  // The first three fields make up the 8-byte header that reparse_data_length leaves out; the two
  // names follow in path_buffer.
  DWORD reparse_tag;
  WORD reparse_data_length;
  WORD reserved;
  WORD substitute_name_offset;
  WORD substitute_name_length;
  WORD print_name_offset;
  WORD print_name_length;
  WCHAR path_buffer[1];
};

}  // namespace

// Creates an empty folder first and turns it into a junction by setting its reparse point; on any
// later failure the folder is removed again.
bool create_junction(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
  const std::wstring print = std::filesystem::absolute(target).wstring();
  const std::size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(WCHAR);
  std::vector<BYTE> buffer(offsetof(MountPointReparseBuffer, path_buffer) + names_bytes);
  auto* data = reinterpret_cast<MountPointReparseBuffer*>(buffer.data());
  data->reparse_tag = IO_REPARSE_TAG_MOUNT_POINT;
  data->reparse_data_length = static_cast<WORD>(buffer.size() - 8);
  data->substitute_name_offset = 0;
  data->substitute_name_length = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  // Lengths leave the nulls out and offsets skip them: in the example the print name starts at (8
  // + 1) * 2 = 18.
  data->print_name_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(WCHAR));
  data->print_name_length = static_cast<WORD>(print.size() * sizeof(WCHAR));
  std::memcpy(data->path_buffer, substitute.c_str(), (substitute.size() + 1) * sizeof(WCHAR));
  std::memcpy(reinterpret_cast<BYTE*>(data->path_buffer) + data->print_name_offset, print.c_str(),
              (print.size() + 1) * sizeof(WCHAR));

  // Opens the folder itself rather than what it points to; backup semantics are required to get a
  // folder handle.
  ScopedHandle handle(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr));
  DWORD returned = 0;
  const bool ok =
      handle.valid() &&
      DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  if (!ok) RemoveDirectoryW(link.c_str());
  return ok;
}
#else
bool create_folder_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
  return !ec;
}

bool create_junction(const std::filesystem::path&, const std::filesystem::path&) { return false; }
#endif

EntryKind ReportedLinks::entry_kind(const path& p) {
  return links.count(p) ? EntryKind::kLink : ForwardingFileSystem::entry_kind(p);
}

}  // namespace damsul::testing
