// The updater's test fixture: real files in a fresh folder, and fakes for the
// sleeper, the console, the clock and the system's temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/fakes.h"
#include "common/testing/temp_tree.h"
#include "common/testing/zip_builder.h"
#include "updater/os.h"
#include "updater/report.h"

namespace updater::testing {

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() { _fallback_log.clear(); }
  ~UpdaterTest() override { _fallback_log.clear(); }

  /// Replaces the file system for the rest of the test; a fault wrapper wraps
  /// `files`, so that it keeps the test's temporary folder.
  void use_file_system(damsul::FileSystem& fs) { os().fs = &fs; }

  /// The console's lines without their time stamps: what log() showed.
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    std::istringstream text(console.text);
    for (std::string line; std::getline(text, line);) lines.push_back(line.substr(10));
    return lines;
  }

  std::filesystem::path internal() const { return tree.root() / "_internal"; }
  /// Lays out `_internal/<folder>` holding the entry script (a complete app).
  std::filesystem::path complete_app(const char* folder) const {
    return tree.file(std::string("_internal/") + folder + "/main.py", "print('app')\n")
        .parent_path();
  }

  damsul::testing::TempTree tree;
  std::filesystem::path temp_dir = tree.folder("system_temp");
  /// The real file system, with the system's temporary folder in the test's tree.
  damsul::testing::TempFolderFileSystem files{temp_dir};
  damsul::testing::FakeSleeper sleeper;
  damsul::testing::CapturingSink console;
  damsul::testing::FixedClock clock;

 private:
  Os fakes() {
    Os replaced = os();
    replaced.sleeper = &sleeper;
    replaced.out = &console;
    replaced.clock = &clock;
    replaced.fs = &files;
    return replaced;
  }
  ScopedOs scope_{fakes()};
};

}  // namespace updater::testing

// The short names the updater's tests share.
namespace updater {
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Waits = std::vector<double>;
using damsul::testing::build_zip;
using damsul::testing::read_file;
using testing::UpdaterTest;
}  // namespace updater
