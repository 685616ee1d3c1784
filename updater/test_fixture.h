// The updater's test fixture: real files in a fresh folder, and fakes for the
// sleeper, the console, the clock and the temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_support/fakes.h"
#include "common/test_support/temp_tree.h"
#include "updater/os.h"
#include "updater/report.h"

namespace updater::testing {

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() { _fallback_log.clear(); }
  ~UpdaterTest() override { _fallback_log.clear(); }

  /// Replaces the file system for the rest of the test.
  void use_file_system(damsul::FileSystem& fs) { os().fs = &fs; }

  std::filesystem::path internal() const { return tree.root() / "_internal"; }
  /// Lays out `_internal/<folder>` holding the entry script (a complete app).
  std::filesystem::path complete_app(const char* folder) const {
    return tree.file(std::string("_internal/") + folder + "/main.py", "print('app')\n")
        .parent_path();
  }

  damsul::testing::TempTree tree;
  std::filesystem::path temp_dir = tree.folder("system_temp");
  damsul::testing::FakeSleeper sleeper;
  damsul::testing::CapturingSink console;
  damsul::testing::FixedClock clock;

 private:
  Os fakes() {
    Os replaced = os();
    replaced.sleeper = &sleeper;
    replaced.out = &console;
    replaced.clock = &clock;
    replaced.temp_folder = [this] { return temp_dir; };
    return replaced;
  }
  ScopedOs scope_{fakes()};
};

}  // namespace updater::testing
