// Building an app from the installed one and a delta, for bench/delta_bench.py:
// the manifest read and checked, every file copied from the base or extracted
// from the delta with its digest checked, and the result flushed to disk.
//
//   delta_build_bench DELTA BASE_APP TARGET
//
// TARGET must not exist. Prints the seconds that the building took and the
// process's peak memory (bench/peak_memory.h); exits with 0 when the app is built.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "common/base/error.h"
#include "common/files/file_system.h"
#include "common/install/delta_build.h"
#include "common/install/delta_manifest.h"
#include "common/process/program_arguments.h"
#include "common/text/utf8.h"

namespace {

int run(const std::vector<std::string>& args) {
  if (args.size() != 3) {
    std::cerr << "usage: delta_build_bench DELTA BASE_APP TARGET\n";
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  bool built = false;
  try {
    damsul::FileSystem& files = damsul::real_file_system();
    const std::filesystem::path target = damsul::utf8_to_path(args[2]);
    const damsul::ZipArchive delta(damsul::utf8_to_path(args[0]));
    const damsul::install::DeltaManifest manifest = damsul::install::read_delta_manifest(delta);
    files.create_new_folder(target);
    damsul::install::build_from_delta(files, delta, manifest, damsul::utf8_to_path(args[1]),
                                      target);
    files.flush_volume(target);
    built = true;
  } catch (const damsul::Error& e) {
    std::cerr << e.what() << "\n";
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::cout << took.count() << "\n" << bench::peak_resident_kib() << "\n";
  return built ? 0 : 1;
}

}  // namespace

DAMSUL_PROGRAM_ENTRY(run)
