// A stand-in for DamsulStudio.exe where the script runtime is not at hand (the
// Windows build under Wine). Like the real app's quick-patch action, it starts
// the updater as its own child when asked, then stays up until it is ended.
//
// It is asked through update_request.txt beside it: the archive's address on the
// first line, the version on the second, and an option of the updater's order
// (--stage-first, --stage-only) on an optional third. The request is removed before the
// updater starts, so the app that the updater starts again does not repeat it.
// Every start appends a line to started.txt beside it, its build's version to
// started_builds.txt and its command line as it was given (UTF-8) to
// started_commands.txt; --build-version prints that version and ends.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/files/executable_path.h"
#include "common/process/build_version.h"
#include "common/process/process_snapshot.h"
#include "common/process/process_spawn.h"
#include "common/text/utf8.h"
#ifdef _WIN32
#include "common/windows/windows_api.h"
#endif

namespace {

namespace fs = std::filesystem;

void start_updater_if_asked(const fs::path& root) {
  const fs::path request = root / "update_request.txt";
  std::ifstream in(request);
  std::string url, version, order;
  if (!std::getline(in, url)) return;
  std::getline(in, version);
  std::getline(in, order);
  in.close();
  fs::remove(request);
  const std::string pid = std::to_string(damsul::current_process_id());
  std::vector<std::string> args = {"--url=" + url, "--version=" + version, "--pid=" + pid,
                                   "--root=" + damsul::path_to_utf8(root)};
  if (!order.empty()) args.push_back(order);
  damsul::spawn_detached(root / "DamsulUpdater.exe", root, args);
}

int run(bool build_version_only, const std::string& command_line) {
  if (build_version_only) {
    std::printf("%s\n", damsul::build_version());
    return 0;
  }
  const fs::path root = damsul::executable_path().parent_path();
  // Before started.txt, which tests wait for.
  std::ofstream(root / "started_commands.txt", std::ios::app) << command_line << "\n";
  std::ofstream(root / "started.txt", std::ios::app) << damsul::current_process_id() << "\n";
  std::ofstream(root / "started_builds.txt", std::ios::app) << damsul::build_version() << "\n";
  start_updater_if_asked(root);
  std::this_thread::sleep_for(std::chrono::minutes(3));
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return run(argc == 2 && std::wstring(argv[1]) == L"--build-version",
             damsul::wide_to_utf8(GetCommandLineW()));
}
#else
int main(int argc, char** argv) {
  std::string command_line;
  for (int i = 0; i < argc; ++i) command_line += (i ? " " : "") + std::string(argv[i]);
  return run(argc == 2 && std::string(argv[1]) == "--build-version", command_line);
}
#endif
