/*
 * Walks one Toolhelp snapshot of all processes and turns each entry into a ProcessRecord with id,
 * parent id, lower-cased image name and a same-user flag. The flag compares the raw SID bytes of
 * each process's token with this process's SID, which is read once per snapshot. When this
 * process's own SID cannot be read, every entry is marked as the same user; when an entry's token
 * cannot be read, that entry is marked as another user's. Start time and liveness are separate
 * handle queries on a given id.
 */
#include "common/windows_api.h"
// windows.h first: tlhelp32.h relies on its types.
#include <tlhelp32.h>

#include <vector>

#include "common/process_snapshot.h"
#include "common/utf8.h"

namespace damsul {
namespace {

/// The system's locale-independent lower-case mapping, as file names compare.
std::string lower_image_name(const wchar_t* name) {
  // An empty name returns early; otherwise the mapped length must equal the input length, or the
  // call throws.
  const int length = static_cast<int>(wcslen(name));
  if (length == 0) return {};
  std::wstring lower(static_cast<std::size_t>(length), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, name, length, lower.data(), length,
                    nullptr, nullptr, 0) != length) {
    throw windows_error("LCMapStringEx", GetLastError());
  }
  return wide_to_utf8(lower);
}

// The user SID of a process's token, as bytes; empty when it cannot be read.
std::vector<BYTE> token_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  const ScopedHandle owned(token);
  DWORD size = 0;
  // This first call only reports the size needed; a size of 0 leaves nothing to read, and the
  // result is empty.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  // The SID lives inside `buffer`, so its bytes are copied out below before the buffer is freed.
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(sid)) return {};
  const auto* bytes = static_cast<const BYTE*>(sid);
  // GetLengthSid gives the SID's exact size, so the remaining bytes of the buffer are not
  // compared.
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// Returns false when the process cannot be opened or its SID differs; an unreadable token yields
// an empty SID, which never equals a non-empty `user`.
bool runs_as(DWORD pid, const std::vector<BYTE>& user) {
  const ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  return process.valid() && token_user(process.get()) == user;
}

std::vector<ProcessRecord> read_snapshot() {
  // Read once for the whole walk.
  const std::vector<BYTE> own_user = token_user(GetCurrentProcess());
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return {};
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  std::vector<ProcessRecord> records;
  // The first false answer ends the list, whatever its cause.
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    // An empty own SID marks every process as the caller's; otherwise runs_as decides.
    records.push_back({entry.th32ProcessID, entry.th32ParentProcessID,
                       lower_image_name(entry.szExeFile),
                       own_user.empty() || runs_as(entry.th32ProcessID, own_user)});
  }
  return records;
}

}  // namespace

// Any std::exception thrown during the walk returns an empty list instead of a partial one.
std::vector<ProcessRecord> process_snapshot() {
  try {
    return read_snapshot();
  } catch (const std::exception&) {
    return {};
  }
}

std::uint64_t process_start_time(std::uint32_t pid) {
  ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return 0;
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return 0;
  // The two FILETIME halves are joined into one 64-bit count, so high 1 and low 5 give 4294967301;
  // 0 means the time could not be read.
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool process_running(std::uint32_t pid) {
  ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  // Access denied means the id exists, so it counts as running; any other open failure counts as
  // ended.
  if (!process.valid()) return GetLastError() == ERROR_ACCESS_DENIED;
  // A zero timeout only polls; WAIT_TIMEOUT means the process is not yet signalled and so is
  // running.
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace damsul
