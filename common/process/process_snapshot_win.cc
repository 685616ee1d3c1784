/*
 * Windows side of the process snapshot. One Toolhelp snapshot of all processes is walked, and each
 * entry becomes a ProcessRecord with its id, parent id, lower-cased image name and whether its
 * token's user SID matches this process's. The own SID is read once per snapshot and compared
 * through same_process_user, so an entry whose token cannot be opened is marked as another user's.
 * Start time, liveness and the current user come from separate queries on the given id or on this
 * process.
 */
#include "common/windows/windows_api.h"
// windows.h first: tlhelp32.h relies on its types.
#include <tlhelp32.h>

#include <vector>

#include "common/process/process_snapshot.h"
#include "common/text/utf8.h"

namespace damsul {
namespace {

/// The system's locale-independent lower-case mapping, as file names compare.
std::string lower_image_name(const wchar_t* name) {
  // An empty name returns at once, before the mapping call whose result must equal the length.
  const int length = static_cast<int>(wcslen(name));
  if (length == 0) return {};
  std::wstring lower(static_cast<std::size_t>(length), L'\0');
  // The output has as many characters as the input; any other count, including 0 for failure,
  // throws out of read_snapshot.
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, name, length, lower.data(), length,
                    nullptr, nullptr, 0) != length) {
    throw windows_error("LCMapStringEx", GetLastError());
  }
  return wide_to_utf8(lower);
}

// The user SID of a process's token, as text for same_process_user; empty when
// it cannot be read.
std::string token_user(HANDLE process) {
  const std::vector<BYTE> sid = token_sid(process, TokenUser);
  // Each SID byte becomes one char, so two users compare equal exactly when their SIDs match byte
  // for byte.
  return std::string(sid.begin(), sid.end());
}

// The user of the process `pid`; empty when it cannot be told.
std::string user_of(DWORD pid) {
  const ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  // A process that cannot be opened yields an empty user, which same_process_user never counts as
  // the caller's.
  return process.valid() ? token_user(process.get()) : std::string();
}

std::vector<ProcessRecord> read_snapshot() {
  // Read once for the whole walk, not once per entry.
  const std::string own_user = token_user(GetCurrentProcess());
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return {};
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  std::vector<ProcessRecord> records;
  // The first false answer ends the list, whatever its cause.
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    // The user is looked up by id after the snapshot was taken, so an id reused in between is
    // compared using the new process's token.
    records.push_back({entry.th32ProcessID, entry.th32ParentProcessID,
                       lower_image_name(entry.szExeFile),
                       same_process_user(own_user, user_of(entry.th32ProcessID))});
  }
  return records;
}

}  // namespace

std::vector<ProcessRecord> process_snapshot() {
  try {
    return read_snapshot();
  } catch (const std::exception&) {
    // Any std::exception thrown during the walk discards the partial list, so callers get all the
    // records or none.
    return {};
  }
}

std::uint64_t process_start_time(std::uint32_t pid) {
  ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return 0;
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return 0;
  // The two FILETIME halves are joined into one 64-bit count: high 1 and low 5 give 2^32 + 5 =
  // 4294967301. The value 0 is kept for failure.
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool process_running(std::uint32_t pid) {
  ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  // An id that exists but refuses SYNCHRONIZE access counts as running; any other failure to open,
  // as for an unknown id, counts as ended.
  if (!process.valid()) return GetLastError() == ERROR_ACCESS_DENIED;
  // A zero timeout only polls: WAIT_TIMEOUT means the process object is not yet signalled, so the
  // process is still running.
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

std::string current_user() {
  std::vector<BYTE> sid = token_sid(GetCurrentProcess(), TokenUser);
  if (sid.empty()) return {};
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_length = 256;
  DWORD domain_length = 256;
  SID_NAME_USE use;
  // Each buffer holds 256 characters; a longer name or domain makes the lookup fail and the result
  // empty.
  if (!LookupAccountSidW(nullptr, sid.data(), name, &name_length, domain, &domain_length, &use)) {
    return {};
  }
  // On success the lengths hold the character counts without the terminator, so the result reads
  // "DOMAIN\name".
  return wide_to_utf8(std::wstring(domain, domain_length) + L"\\" +
                      std::wstring(name, name_length));
}

}  // namespace damsul
