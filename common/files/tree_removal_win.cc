// The tree removal's handle operations on Windows: every entry is opened with
// NtOpenFile relative to the handle of the folder that holds it, always with
// FILE_OPEN_REPARSE_POINT (a symbolic link or junction is opened itself, never
// its target), folders are listed through their handle, and entries go by the
// delete disposition set on their own handle. A reparse point is never entered.
#include "common/windows/windows_api.h"
// windows.h first: winternl.h relies on its types.
#include <winternl.h>

#include <cstdint>
#include <string>

#include "common/files/tree_handles.h"

namespace damsul::tree_handles {
namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(const Folder& folder) { return reinterpret_cast<HANDLE>(folder.value()); }

// Opens the entry `name` of `parent` itself, or, without a parent, the entry at the
// path `name`. `options` adds NtOpenFile's FILE_DIRECTORY_FILE and the like.
ScopedHandle open_entry(const Folder* parent, const path& name, ACCESS_MASK access, ULONG options,
                        const char* operation, const path& where) {
  if (parent == nullptr) {
    HANDLE opened = CreateFileW(name.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE) throw windows_error(operation, GetLastError(), {where});
    return ScopedHandle(opened);
  }
  const std::wstring& text = name.native();
  UNICODE_STRING unicode;
  unicode.Buffer = const_cast<PWSTR>(text.c_str());
  unicode.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, handle_of(*parent),
                             nullptr);
  IO_STATUS_BLOCK io;
  HANDLE opened = nullptr;
  const NTSTATUS status =
      NtOpenFile(&opened, access | SYNCHRONIZE, &attributes, &io, kShareAll,
                 options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                     FILE_SYNCHRONOUS_IO_NONALERT);
  if (status < 0) throw windows_error(operation, RtlNtStatusToDosError(status), {where});
  return ScopedHandle(opened);
}

BY_HANDLE_FILE_INFORMATION information(HANDLE handle, const char* operation, const path& where) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    throw windows_error(operation, GetLastError(), {where});
  }
  return info;
}

// A folder to enter: a directory that is no reparse point of any kind.
bool plain_folder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void set_delete_disposition(HANDLE handle, const char* operation, const path& where) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    throw windows_error(operation, GetLastError(), {where});
  }
}

}  // namespace

void Folder::close() {
  if (value_ == kClosed) return;
  CloseHandle(reinterpret_cast<HANDLE>(value_));
  value_ = kClosed;
}

Folder open_folder(const Folder* parent, const path& name, const path& where) {
  ScopedHandle opened =
      open_entry(parent, name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                 parent == nullptr ? 0 : FILE_DIRECTORY_FILE, "list folder", where);
  if (!plain_folder(information(opened.get(), "list folder", where).dwFileAttributes)) {
    throw windows_error("list folder", ERROR_DIRECTORY, {where});  // a link is never entered
  }
  return Folder(reinterpret_cast<std::intptr_t>(opened.release()));
}

Folder open_parent(const Folder&, const path& where) {
  throw windows_error("open folder", ERROR_NOT_SUPPORTED, {where});
}

const std::size_t kMostOpenFolders = SIZE_MAX;

Identity identity_of(const Folder& folder, const path& where) {
  const BY_HANDLE_FILE_INFORMATION info = information(handle_of(folder), "stat", where);
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::vector<path> list(const Folder& folder, const path& where) {
  std::vector<path> names;
  // 64 KiB, aligned for the records' 64-bit fields.
  std::vector<std::uint64_t> buffer(8192);
  for (bool first = true;; first = false) {
    if (!GetFileInformationByHandleEx(
            handle_of(folder), first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
            buffer.data(), static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) return names;
      throw windows_error("list folder", error, {where});
    }
    const auto* record = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
      const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.emplace_back(name);
      if (entry->NextEntryOffset == 0) break;
      record += entry->NextEntryOffset;
    }
  }
}

bool is_folder(const Folder& parent, const path& name) {
  try {
    const ScopedHandle entry = open_entry(&parent, name, FILE_READ_ATTRIBUTES, 0, "stat", name);
    return plain_folder(information(entry.get(), "stat", name).dwFileAttributes);
  } catch (const OsError&) {
    return false;
  }
}

void remove_entry(const Folder& parent, const path& name, const path& where) {
  const ScopedHandle entry =
      open_entry(&parent, name, DELETE | FILE_READ_ATTRIBUTES, 0, "remove file", where);
  if (plain_folder(information(entry.get(), "remove file", where).dwFileAttributes)) {
    throw windows_error("remove file", ERROR_ACCESS_DENIED, {where});  // a folder came meanwhile
  }
  set_delete_disposition(entry.get(), "remove file", where);
}

void remove_folder(const Folder* parent, const path& name, const path& where) {
  const ScopedHandle folder =
      open_entry(parent, name, DELETE | FILE_READ_ATTRIBUTES,
                 parent == nullptr ? 0 : FILE_DIRECTORY_FILE, "remove folder", where);
  if (!plain_folder(information(folder.get(), "remove folder", where).dwFileAttributes)) {
    throw windows_error("remove folder", ERROR_DIRECTORY, {where});  // a link stays
  }
  set_delete_disposition(folder.get(), "remove folder", where);
}

void make_owner_writable(const Folder* parent, const path& name, const path& where) {
  const ScopedHandle entry =
      open_entry(parent, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, "chmod", where);
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &basic, sizeof basic)) {
    throw windows_error("chmod", GetLastError(), {where});
  }
  if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return;
  DWORD cleared = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (cleared == basic.FileAttributes) return;
  if (cleared == 0) cleared = FILE_ATTRIBUTE_NORMAL;
  // Zero times leave the times as they are.
  FILE_BASIC_INFO changed = {};
  changed.FileAttributes = cleared;
  if (!SetFileInformationByHandle(entry.get(), FileBasicInfo, &changed, sizeof changed)) {
    throw windows_error("chmod", GetLastError(), {where});
  }
}

}  // namespace damsul::tree_handles
