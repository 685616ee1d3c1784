// The launcher's test fixture: real files in a fresh folder, the system's
// temporary folder inside it, a console that records, a sleeper that returns at
// once and an install lock that answers as a test says.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/process/named_lock.h"
#include "common/testing/fakes.h"
#include "common/testing/temp_tree.h"
#include "common/text/utf8.h"
#include "launcher/os.h"

namespace launcher::testing {

class LauncherTest : public ::testing::Test {
 protected:
  /// Replaces the file system for the rest of the test (a fault wrapper wraps
  /// `files`, so that it keeps the test's temporary folder).
  void use_file_system(damsul::FileSystem& fs) { os().fs = &fs; }

  damsul::testing::TempTree tree;
  std::filesystem::path temp_dir = tree.folder("system_temp");
  /// The real file system, with the system's temporary folder in the test's tree.
  damsul::testing::TempFolderFileSystem files{temp_dir};
  damsul::testing::CapturingSink out, err;
  damsul::testing::FakeSleeper sleeper;
  /// The install lock's answers, one per try (the last one repeats), and the
  /// install roots it was asked for.
  std::vector<damsul::NamedLockResult> lock_answers = {damsul::NamedLockResult::kTaken};
  std::vector<std::string> lock_roots;
  /// The programs started, each as its path then its arguments; a test may make
  /// starting fail by setting `start_failure`.
  std::vector<std::vector<std::string>> started;
  std::optional<damsul::OsError> start_failure;

 private:
  Os fakes() {
    Os replaced = os();
    replaced.fs = &files;
    replaced.out = &out;
    replaced.err = &err;
    replaced.sleeper = &sleeper;
    replaced.try_lock = [this](const std::filesystem::path& root) {
      lock_roots.push_back(damsul::path_to_utf8(root));
      const std::size_t index = std::min(lock_roots.size(), lock_answers.size()) - 1;
      return damsul::NamedLockAttempt{lock_answers[index], {}};
    };
    replaced.start_program = [this](const std::filesystem::path& program,
                                    const std::filesystem::path&,
                                    const std::vector<std::string>& args) {
      if (start_failure) throw *start_failure;
      started.push_back({damsul::path_to_utf8(program)});
      started.back().insert(started.back().end(), args.begin(), args.end());
    };
    return replaced;
  }
  ScopedOs scope_{fakes()};
};

}  // namespace launcher::testing

// The short names the launcher's tests share.
namespace launcher {
namespace fs = std::filesystem;
using damsul::testing::read_file;
}  // namespace launcher
