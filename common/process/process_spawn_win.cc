/*
 * Windows side of process_spawn.h, built on CreateProcessW and ShellExecuteExW. UTF-8 arguments
 * are joined into one command line by windows_command_line and converted to UTF-16. spawn_detached
 * starts a program with handle inheritance off and closes its process and thread handles at once.
 * run_tool finds the tool in the system folder, gives it a pipe for output and the NUL device for
 * input and errors, and limits inheritance to those three handles through an InheritOnly attribute
 * list. It then reads the pipe to its end and waits for the exit code.
 */
#include "common/windows/windows_api.h"
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>

#include <memory>

#include "common/process/process_spawn.h"
#include "common/text/utf8.h"
#include "common/windows/windows_command_line.h"

namespace damsul {
namespace {

namespace fs = std::filesystem;

std::wstring command_line(const std::vector<std::string>& args) {
  return utf8_to_wide(windows_command_line(args));
}

fs::path system_folder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  // A return of 0 is failure, and a length of MAX_PATH or more means the path did not fit; both
  // cases throw.
  if (length == 0 || length >= MAX_PATH) throw windows_error("GetSystemDirectoryW", GetLastError());
  return fs::path(std::wstring(buffer, length));
}

ScopedHandle open_null_device(DWORD access) {
  // The handle is inheritable because run_tool passes it to the child as a standard handle.
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  ScopedHandle device(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr));
  if (!device.valid()) throw windows_error("CreateFileW NUL", GetLastError());
  return device;
}

/// A thread attribute list that lets a child inherit exactly the given handles.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    // This first call, made with no list, only reports the number of bytes needed; its failure is
    // expected and ignored.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      throw windows_error("InitializeProcThreadAttributeList", GetLastError());
    }
    // The list refers to the handle array rather than copying it, so handles_ is kept as a member
    // for the list's whole life.
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD code = GetLastError();
      // The list was initialised, but the destructor does not run when the constructor throws, so
      // it is deleted here; the error code is saved first because this call may change it.
      DeleteProcThreadAttributeList(list_);
      throw windows_error("UpdateProcThreadAttribute", code);
    }
  }
  ~InheritOnly() { DeleteProcThreadAttributeList(list_); }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

std::string read_all(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  return text;
}

}  // namespace

std::uint32_t spawn_detached(const fs::path& program, const fs::path& working_folder,
                             const std::vector<std::string>& args) {
  // make_preferred turns forward slashes into backslashes before the path is run and quoted.
  const fs::path native = fs::path(program).make_preferred();
  std::vector<std::string> command{path_to_utf8(native)};
  command.insert(command.end(), args.begin(), args.end());
  std::wstring line = command_line(command);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  // The program is named twice: as the file to run, so that no search takes place,
  // and quoted as the command line's first element, which the program reads.
  if (!CreateProcessW(native.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP, nullptr,
                      working_folder.c_str(), &startup, &started)) {
    // The error names both the program and the folder, since either can make the start fail.
    throw windows_error("CreateProcessW", GetLastError(), {program, working_folder});
  }
  // Both handles are closed at once, so this process keeps no hold on the child and returns only
  // its id.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return started.dwProcessId;
}

void shell_open(const fs::path& file) {
  // Zero-filled, so no verb, parameters or folder are set and the default action runs.
  SHELLEXECUTEINFOW request = {};
  request.cbSize = sizeof request;
  // NOASYNC makes the call finish its work before returning; FLAG_NO_UI suppresses error dialogs,
  // so failures come back only as the result.
  request.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  request.lpFile = file.c_str();
  request.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&request)) throw windows_error("ShellExecuteExW", GetLastError(), {file});
}

ToolRun run_tool(const std::vector<std::string>& command) {
  // Only the system folder is searched: {"cmd", "/c", ...} runs cmd.exe from the system folder,
  // never a cmd.exe in the working folder or on PATH.
  const fs::path tool = system_folder() / utf8_to_path(command[0] + ".exe");
  std::vector<std::string> args = command;
  // The full path also becomes the first element of the command line.
  args[0] = path_to_utf8(tool);
  std::wstring line = command_line(args);

  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    throw windows_error("CreatePipe", GetLastError());
  }
  ScopedHandle output(read_end), child_output(write_end);
  // The read end is made non-inheritable, leaving only the write end for the child.
  SetHandleInformation(output.get(), HANDLE_FLAG_INHERIT, 0);
  ScopedHandle input = open_null_device(GENERIC_READ);
  ScopedHandle errors = open_null_device(GENERIC_WRITE);
  // Inheritance is switched on (TRUE below), but this list limits it to these three handles, so no
  // other inheritable handle of this process reaches the tool.
  InheritOnly inherit({input.get(), child_output.get(), errors.get()});

  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof startup;
  // STARTF_USESTDHANDLES makes the child use the three handles set here as its standard input,
  // output and error.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = child_output.get();
  startup.StartupInfo.hStdError = errors.get();
  startup.lpAttributeList = inherit.get();
  PROCESS_INFORMATION started = {};
  // EXTENDED_STARTUPINFO_PRESENT makes CreateProcessW read the attribute list; CREATE_NO_WINDOW
  // keeps a console tool from opening a window.
  if (!CreateProcessW(tool.c_str(), line.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup.StartupInfo, &started)) {
    throw windows_error("CreateProcessW", GetLastError(), {tool});
  }
  ScopedHandle process(started.hProcess), thread(started.hThread);
  // Only the child holds the pipe's write end now, so reading ends when it exits.
  child_output = ScopedHandle();
  ToolRun run;
  // Reading to the end before waiting keeps a tool that fills the pipe from blocking while this
  // thread waits on it.
  run.output = read_all(output.get());
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  // The code is -1 when the exit code cannot be read; a DWORD code above INT_MAX becomes negative
  // in the cast.
  run.exit_code = GetExitCodeProcess(process.get(), &code) ? static_cast<int>(code) : -1;
  return run;
}

bool terminate_process(std::uint32_t pid) {
  ScopedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  // Returns false when the process cannot be opened with terminate access; the process is ended
  // with exit code 1.
  return process.valid() && TerminateProcess(process.get(), 1);
}

}  // namespace damsul
