/*
 * POSIX side of process_spawn.h, built on posix_spawn. Each start fills a SpawnSetup with file
 * actions and signal attributes that apply only in the child. Detached starts go through
 * spawn_in_new_session, which adds a new session, an optional working folder and the closing of
 * every descriptor from 3 up. run_tool connects standard input and error to /dev/null and standard
 * output to a Pipe, drains the pipe with read_all, then reaps the child with wait_for_exit. A
 * failed start is thrown as OsError carrying the errno that posix_spawn returned.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/base/error.h"
#include "common/process/process_spawn.h"

extern char** environ;

namespace damsul {
namespace {

namespace fs = std::filesystem;

/// posix_spawn's file actions and attributes, released on every way out.
class SpawnSetup {
 public:
  // Both objects are initialised here and destroyed in the destructor; copying is deleted so each
  // one is destroyed exactly once.
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  /// The child starts with no blocked signals and default dispositions, whatever
  /// this process installed or ignored; `flags` may add POSIX_SPAWN_SETSID.
  void reset_signals(short flags) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask is installed and every signal is reset to its default; the SETSIGMASK and
    // SETSIGDEF flags are what make posix_spawn apply these two settings.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(
        &attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// Holds pointers into the strings of `args`, ended by the nullptr that exec expects, so the result
// is valid only while `args` lives unchanged.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

/// Starts a process in a session of its own, keeping the standard three descriptors.
pid_t spawn_in_new_session(const std::vector<std::string>& args, const fs::path* working_folder,
                           bool search_path) {
  SpawnSetup setup;
  setup.reset_signals(POSIX_SPAWN_SETSID);
  // With nullptr the child keeps the caller's working folder, which is how shell_open uses it.
  if (working_folder != nullptr) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, working_folder->c_str());
  }
  // Descriptors 3 and above are closed in the child, so it keeps only standard input, output and
  // error.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  auto argv = argv_of(args);
  pid_t pid = 0;
  // search_path picks posix_spawnp, which looks argv[0] up on PATH; posix_spawn takes argv[0] as a
  // path.
  const int error =
      search_path
          ? posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ)
          : posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
  if (error != 0) {
    // The error names the program and, when one is given, the folder, since a bad folder also
    // makes the start fail.
    std::vector<fs::path> paths{args[0]};
    if (working_folder != nullptr) paths.push_back(*working_folder);
    throw OsError::from_errno("posix_spawn", error, std::move(paths));
  }
  return pid;
}

class Pipe {
 public:
  Pipe() {
    // O_CLOEXEC keeps both ends out of any other program this process starts; dup2 onto a child's
    // standard output makes a copy without that flag.
    if (::pipe2(ends_, O_CLOEXEC) != 0) throw OsError::from_errno("pipe", errno);
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void close_read() { close_end(0); }
  void close_write() { close_end(1); }

 private:
  // The end is set to -1 after closing, so a second close of the same end, as the destructor does
  // after close_write, does nothing.
  void close_end(int which) {
    if (ends_[which] >= 0) ::close(ends_[which]);
    ends_[which] = -1;
  }
  int ends_[2] = {-1, -1};
};

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  // Retried after signal interruptions; any other failure returns -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A process ended by a signal reports 128 plus the signal number, as shells do: SIGKILL (9)
  // gives 137.
  return 128 + WTERMSIG(status);
}

}  // namespace

std::uint32_t spawn_detached(const fs::path& program, const fs::path& working_folder,
                             const std::vector<std::string>& args) {
  // The child changes its folder before it runs the program, so a relative program
  // path would be looked up from the wrong place.
  std::error_code error;
  const fs::path absolute = fs::absolute(program, error);
  if (error) throw OsError::from_errno("absolute path", error.value(), {program});
  // The absolute path serves both as the file to run and as argv[0].
  std::vector<std::string> command{absolute.string()};
  command.insert(command.end(), args.begin(), args.end());
  return static_cast<std::uint32_t>(spawn_in_new_session(command, &working_folder, false));
}

void shell_open(const fs::path& file) {
  // The folder is nullptr and PATH search is on, so xdg-open is found on PATH and runs in the
  // caller's folder.
  spawn_in_new_session({"xdg-open", file.string()}, nullptr, true);
}

ToolRun run_tool(const std::vector<std::string>& command) {
  Pipe output;
  SpawnSetup setup;
  setup.reset_signals(0);
  // Descriptor 0 reads from /dev/null and descriptor 2 writes to it, so the tool sees empty input
  // and its errors are discarded.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, output.write_end(), 1);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  // Closing from 3 also removes the pipe's original descriptors in the child, leaving the copy on
  // 1 as the child's only write end.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  auto argv = argv_of(command);
  pid_t pid = 0;
  const int error =
      posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
  if (error != 0) throw OsError::from_errno("posix_spawn", error, {command[0]});
  // The parent must drop its write end before reading; while it stays open, read never sees end of
  // file and read_all would block forever.
  output.close_write();
  ToolRun run;
  // Output is drained before waiting, so a tool that fills the pipe is not left blocked while the
  // parent waits for it to exit.
  run.output = read_all(output.read_end());
  run.exit_code = wait_for_exit(pid);
  return run;
}

bool terminate_process(std::uint32_t pid) {
  // 0 and ids beyond pid_t's range would name process groups to kill().
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace damsul
