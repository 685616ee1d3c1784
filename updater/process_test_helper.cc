// A stand-in for the app and the updater in tests that end and start real
// processes. The tests copy this program as DamsulStudio.exe and DamsulUpdater.exe
// into a folder of their own; every copy records its id in a file and then waits,
// for at most a minute, to be ended.
//
//   (no arguments)                          as the relaunched app: writes
//                                           started_<pid>.txt in its working folder
//   app DEPTH FANOUT DIR [updater ROOT SANDBOX EXPECTED]
//                                           an app process with FANOUT children of
//                                           depth DEPTH-1; the first one with
//                                           "updater" also starts the updater chain
//   updater-parent APP ROOT DIR SANDBOX EXPECTED
//                                           DamsulUpdater.exe above the updater
//   updater APP ROOT DIR SANDBOX EXPECTED   waits for EXPECTED app processes in DIR,
//                                           runs kill_app(ROOT, APP) on the processes
//                                           below SANDBOX, writes DIR/result
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/files/executable_path.h"
#include "common/process/process_snapshot.h"
#include "common/process/process_spawn.h"
#include "common/testing/process_sandbox.h"
#include "updater/os.h"
#include "updater/process_control.h"

#ifdef _WIN32
#include "common/windows/windows_api.h"
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using damsul::current_process_id;

constexpr auto kLifetime = std::chrono::seconds(60);

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

void record_pid(const fs::path& dir, const std::string& role) {
  write_file(dir / (role + "_" + std::to_string(current_process_id())), "");
}

fs::path sibling(const char* name) { return damsul::executable_path().parent_path() / name; }

/// How this process was started, as the relaunch test checks it.
std::string start_report() {
  std::string report = "pid=" + std::to_string(current_process_id()) + "\n";
#ifdef _WIN32
  DWORD processes[8];
  report += "console_processes=" + std::to_string(GetConsoleProcessList(processes, 8)) + "\n";
#else
  report += "session_leader=" + std::to_string(::getsid(0) == ::getpid()) + "\n";
  report += "extra_descriptors=";
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != ::dirfd(fds)) report += std::to_string(fd) + " ";
    }
    ::closedir(fds);
  }
  report += "\n";
#endif
  return report;
}

int run_as_app(const std::vector<std::string>& args) {
  const int depth = std::stoi(args[1]);
  const std::string fanout = args[2];
  const fs::path dir = args[3];
  record_pid(dir, "app");
  if (depth > 0) {
    for (int i = 0; i < std::stoi(fanout); ++i) {
      damsul::spawn_detached(sibling("DamsulStudio.exe"), dir,
                             {"app", std::to_string(depth - 1), fanout, dir.string()});
    }
  }
  if (args.size() == 8 && args[4] == "updater") {
    damsul::spawn_detached(sibling("DamsulUpdater.exe"), dir,
                           {"updater-parent", std::to_string(current_process_id()), args[5],
                            dir.string(), args[6], args[7]});
  }
  std::this_thread::sleep_for(kLifetime);
  return 0;
}

int run_as_updater_parent(const std::vector<std::string>& args) {
  const fs::path dir = args[3];
  record_pid(dir, "updater");
  damsul::spawn_detached(sibling("DamsulUpdater.exe"), dir,
                         {"updater", args[1], args[2], args[3], args[4], args[5]});
  std::this_thread::sleep_for(kLifetime);
  return 0;
}

class NullSink : public damsul::TextSink {
 public:
  void write(std::string_view) override {}
};

int run_as_updater(const std::vector<std::string>& args) {
  const std::uint32_t app_pid = static_cast<std::uint32_t>(std::stoul(args[1]));
  const fs::path root = args[2];
  const fs::path dir = args[3];
  const auto sandbox_root = static_cast<std::uint32_t>(std::stoul(args[4]));
  const int expected = std::stoi(args[5]);
  record_pid(dir, "updater");

  // Every app process of the tree is up before the updater looks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    int apps = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      apps += entry.path().filename().string().starts_with("app_");
    }
    if (apps >= expected || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  damsul::testing::ProcessSandbox sandbox(sandbox_root);
  NullSink quiet;
  updater::os().processes = &sandbox;
  updater::os().out = &quiet;
  const bool gone = updater::kill_app(root, app_pid);
  write_file(dir / "result.tmp", gone ? "True" : "False");
  fs::rename(dir / "result.tmp", dir / "result");
  std::this_thread::sleep_for(kLifetime);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    const std::string name = "started_" + std::to_string(current_process_id());
    write_file(name + ".tmp", start_report());
    fs::rename(name + ".tmp", name + ".txt");
    std::this_thread::sleep_for(kLifetime);
    return 0;
  }
  if (args[0] == "app" && args.size() >= 4) return run_as_app(args);
  if (args[0] == "updater-parent" && args.size() == 6) return run_as_updater_parent(args);
  if (args[0] == "updater" && args.size() == 6) return run_as_updater(args);
  return 2;
}
