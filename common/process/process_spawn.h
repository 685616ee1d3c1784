// Starting and ending processes: a program detached in a console (Windows) or
// session (POSIX) of its own, the desktop's open action on a file, a system tool
// run to its end with its output captured, and the forced end of a process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace damsul {

/// Starts `program` with `args` and does not wait for it or keep a hold on it.
/// Windows: CreateProcessW with CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP, the
/// program path quoted as the whole command line's first element. POSIX: posix_spawn
/// in a new session, signal dispositions and mask reset. Both: working folder
/// `working_folder`, no handles or descriptors inherited beyond the standard three,
/// which are not redirected; the caller's environment. Returns the process id.
/// Throws OsError when the process cannot be created.
std::uint32_t spawn_detached(const std::filesystem::path& program,
                             const std::filesystem::path& working_folder,
                             const std::vector<std::string>& args = {});

/// Asks the desktop to open `file` with its default action, no arguments, in the
/// caller's working folder. Windows: ShellExecuteExW with the default verb and no
/// error dialogs. POSIX: xdg-open, started in a session of its own and not waited
/// for (it may hand the file to a program that runs for long). Throws OsError when
/// the request cannot be made.
void shell_open(const std::filesystem::path& file);

struct ToolRun {
  int exit_code = 0;
  /// Standard output as raw bytes; standard error is discarded.
  std::string output;
};

/// Runs a system tool and waits for it: `command[0]` is the tool's name, found in the
/// system folder on Windows (never the working folder) and on PATH on POSIX.
/// Standard input is empty, standard output captured, standard error discarded; no
/// other handle is inherited. Throws OsError when the tool cannot be started.
ToolRun run_tool(const std::vector<std::string>& command);

/// Ends a process at once: Windows TerminateProcess with exit code 1, POSIX
/// SIGKILL. Returns whether the system accepted the request; never throws.
bool terminate_process(std::uint32_t pid);

}  // namespace damsul
