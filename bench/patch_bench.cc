// apply_patch on one install, for bench/patch_bench.py: the download, the checks,
// the extraction and the swap of a patch archive served from loopback.
//
//   patch_bench URL ROOT [--progress]
//
// An install that carries the patch key (_internal/update_key.pem) asks for the
// archive's signature as the updater does.
//
// Prints the seconds that apply_patch took and the process's peak resident memory
// in KiB (VmHWM: a parent's memory before the exec does not count, as it does in
// the rusage of a child; on Windows the peak working set), also when the patch
// failed (its error goes to standard error); exits with 0 when the patch is in
// place. The Windows build takes a Windows path as ROOT (under Wine, Z:\...).
//
// With --progress, the console counts as one (common/install/download_progress.h:
// the progress line is made and thrown away, no terminal's time counted), and a
// third line gives the progress line's drawings and the readings of the
// monotonic clock, e.g. "progress: 28 lines, 1790 clock readings".
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/peak_memory.h"
#include "common/base/error.h"
#include "common/console/console.h"
#include "common/crypto/update_key.h"
#include "common/process/program_arguments.h"
#include "common/text/utf8.h"
#include "updater/apply_patch.h"
#include "updater/install_tree.h"
#include "updater/os.h"

namespace {

// The log lines would only slow the console down; the install log keeps them.
class QuietConsole : public damsul::TextSink {
 public:
  void write(std::string_view text) override {
    if (text.starts_with("\r\xeb\x8b\xa4")) ++progress_lines;  // "\r다"
  }
  bool is_console() override { return console; }
  bool console = false;
  long progress_lines = 0;
};

// Counts the readings of the real clock.
class CountingClock : public damsul::MonotonicClock {
 public:
  double seconds() override {
    ++readings;
    return damsul::real_monotonic_clock().seconds();
  }
  long readings = 0;
};

int run(const std::vector<std::string>& args) {
  const bool progress = args.size() == 3 && args[2] == "--progress";
  if (args.size() != 2 && !progress) {
    std::cerr << "usage: patch_bench URL ROOT [--progress]\n";
    return 2;
  }
  QuietConsole quiet;
  quiet.console = progress;
  updater::os().out = &quiet;
  CountingClock clock;
  updater::os().monotonic = &clock;
  const auto start = std::chrono::steady_clock::now();
  bool patched = false;
  try {
    const std::filesystem::path root = damsul::utf8_to_path(args[1]);
    updater::PatchTrust trust;
    trust.key = damsul::install::load_install_key(*updater::os().fs,
                                                  damsul::install::InstallPaths::of_root(root));
    patched = updater::apply_patch(root, args[0], 0, trust) == updater::PatchOutcome::kOk;
  } catch (const damsul::Error& e) {
    std::cerr << e.what() << "\n";
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::cout << took.count() << "\n" << bench::peak_resident_kib() << "\n";
  if (progress) {
    std::cout << "progress: " << quiet.progress_lines << " lines, " << clock.readings
              << " clock readings\n";
  }
  return patched ? 0 : 1;
}

}  // namespace

DAMSUL_PROGRAM_ENTRY(run)
