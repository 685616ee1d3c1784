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
// the rusage of a child), also when the patch failed (its error goes to standard
// error); exits with 0 when the patch is in place.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/crypto/update_key.h"
#include "common/error.h"
#include "updater/apply_patch.h"
#include "updater/install_tree.h"
#include "updater/os.h"

namespace {

// The log lines would only slow the console down; the install log keeps them.
class QuietConsole : public damsul::TextSink {
 public:
  void write(std::string_view) override {}
};

std::string peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return line.substr(line.find_first_not_of(" \t", 6));
  }
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: patch_bench URL ROOT\n";
    return 2;
  }
  QuietConsole quiet;
  updater::os().out = &quiet;
  const auto start = std::chrono::steady_clock::now();
  bool patched = false;
  try {
    const std::filesystem::path root = argv[2];
    const auto key =
        damsul::load_update_key(*updater::os().fs, root / "_internal" / updater::UPDATE_KEY_FILE);
    patched = updater::apply_patch(root, argv[1], 0, key) == updater::PatchOutcome::kOk;
  } catch (const damsul::Error& e) {
    std::cerr << e.what() << "\n";
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::cout << took.count() << "\n" << peak_resident_kib() << "\n";
  return patched ? 0 : 1;
}
