#include <algorithm>

#include "common/files/output_files.h"
#include "common/windows/windows_api.h"
// After windows.h: the security functions.
#include <aclapi.h>

namespace damsul {
namespace {

class WindowsOutputFile : public OutputFile {
 public:
  WindowsOutputFile(ScopedHandle file, std::filesystem::path p)
      : file_(std::move(file)), path_(std::move(p)) {}

  void write(std::string_view bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD wrote = 0;
      if (!WriteFile(file_.get(), bytes.data() + done, want, &wrote, nullptr)) {
        throw windows_error("write", GetLastError(), {path_});
      }
      done += wrote;
    }
  }

  // Flushed as it closes: a rename that later makes the file visible must never
  // show it without its data after a power cut.
  void close() override {
    ScopedHandle file = std::move(file_);
    if (!FlushFileBuffers(file.get())) throw windows_error("flush", GetLastError(), {path_});
    if (!CloseHandle(file.release())) throw windows_error("close", GetLastError(), {path_});
  }

 private:
  ScopedHandle file_;
  std::filesystem::path path_;
};

}  // namespace

void create_output_folder(const std::filesystem::path& p) {
  if (CreateDirectoryW(p.c_str(), nullptr)) return;
  const DWORD error = GetLastError();
  // GetFileAttributesW describes a link itself, never its target.
  const DWORD attributes = GetFileAttributesW(p.c_str());
  if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return;
  }
  throw windows_error("create folder", error, {p});
}

std::unique_ptr<OutputFile> create_output_file(const std::filesystem::path& p) {
  // The usual case, a file that is not there yet: CREATE_NEW makes a new regular
  // file and fails on any entry there, a link included, so the file needs neither
  // a check nor emptying.
  constexpr DWORD kAttributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  ScopedHandle made(CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                kAttributes, nullptr));
  if (made.valid()) return std::make_unique<WindowsOutputFile>(std::move(made), p);
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
    throw windows_error("create file", error, {p});
  }
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target; the
  // attributes then tell a link (or a folder) from a regular file, and only a
  // regular file is emptied and written.
  ScopedHandle file(CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                kAttributes, nullptr));
  if (!file.valid()) throw windows_error("create file", GetLastError(), {p});
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) {
    throw windows_error("create file", GetLastError(), {p});
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    throw windows_error("create file", ERROR_ALREADY_EXISTS, {p});
  }
  if (!SetEndOfFile(file.get())) throw windows_error("create file", GetLastError(), {p});
  return std::make_unique<WindowsOutputFile>(std::move(file), p);
}

std::unique_ptr<OutputFile> open_output_file_at_end(const std::filesystem::path& p,
                                                    std::uint64_t* size) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which the attributes then refuse.
  ScopedHandle file(CreateFileW(p.c_str(), GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (!file.valid()) throw windows_error("open file", GetLastError(), {p});
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) {
    throw windows_error("open file", GetLastError(), {p});
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY) ||
      GetFileType(file.get()) != FILE_TYPE_DISK) {
    throw windows_error("open file", ERROR_ALREADY_EXISTS, {p});
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    throw windows_error("open file", ERROR_ACCESS_DENIED, {p});
  }
  const bool own = owner != nullptr && IsValidSid(owner) &&
                   (sid_bytes(owner) == token_sid(GetCurrentProcess(), TokenUser) ||
                    sid_bytes(owner) == token_sid(GetCurrentProcess(), TokenOwner));
  LocalFree(descriptor);
  if (!own) throw windows_error("open file", ERROR_ACCESS_DENIED, {p});
  LARGE_INTEGER end;
  const LARGE_INTEGER nothing{};
  if (!SetFilePointerEx(file.get(), nothing, &end, FILE_END)) {
    throw windows_error("open file", GetLastError(), {p});
  }
  *size = static_cast<std::uint64_t>(end.QuadPart);
  return std::make_unique<WindowsOutputFile>(std::move(file), p);
}

}  // namespace damsul
