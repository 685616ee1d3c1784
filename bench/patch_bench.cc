// apply_patch on one install, for bench/patch_bench.py: the download, the checks,
// the extraction and the swap of a patch archive served from loopback.
//
//   patch_bench URL ROOT
//
// An install that carries the patch key (_internal/update_key.pem) asks for the
// archive's signature as the updater does.
//
// Prints the seconds that apply_patch took and the process's peak resident memory
// in KiB (VmHWM: a parent's memory before the exec does not count, as it does in
// the rusage of a child; on Windows the peak working set), also when the patch
// failed (its error goes to standard error); exits with 0 when the patch is in
// place. The Windows build takes a Windows path as ROOT (under Wine, Z:\...).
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
  void write(std::string_view) override {}
};

int run(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::cerr << "usage: patch_bench URL ROOT\n";
    return 2;
  }
  QuietConsole quiet;
  updater::os().out = &quiet;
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
  return patched ? 0 : 1;
}

}  // namespace

DAMSUL_PROGRAM_ENTRY(run)
