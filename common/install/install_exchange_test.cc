#include "common/install/install_exchange.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "common/base/error.h"
#include "common/testing/cutting_file_system.h"
#include "common/testing/fakes.h"
#include "common/testing/temp_tree.h"

namespace damsul::install {
namespace {

namespace fs = std::filesystem;
using damsul::testing::Cut;
using damsul::testing::CuttingFileSystem;
using Files = std::map<std::string, std::string>;  // relative path -> content

TEST(InstallFileRefusalTest, TheAppTheStateAndTheExchangesOwnNamesAreRefused) {
  const struct {
    const char* path;
    bool refused;
  } cases[] = {
      {"DamsulStudio.exe", false},
      {"DamsulUpdater.exe", false},
      {"_internal/python311.dll", false},
      {"_internal/certs/ca.pem", false},
      {"_internal/update_key.pem", false},
      {"_internal/framework/static/index.html", false},
      {"tools/app/readme.txt", false},  // only the runtime folder's app names are the app's
      {"", true},
      {"a//b", true},
      {"../x", true},
      {"_internal/./x", true},
      {"a\\b", true},
      {"c:x", true},
      {"_internal", true},
      {"_internal/app/main.py", true},
      {"_internal/App_bak/x", true},
      {"_internal/app_new", true},
      {"_INTERNAL/appx", true},
      {"_internal/UPDATE_PENDING", true},
      {"_internal/applied_version", true},
      {"_internal/_updater.log", true},
      {"_internal/update.lock", true},
      {"_internal/download_0/patch.zip", true},
      {"_internal/install_exchange", true},
      {"_internal/install_exchange.done", true},
      {"DamsulStudio.exe.new", true},
      {"lib.OLD/x.dll", true},
      {"bad\xff.dll", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(install_file_refusal(c.path).has_value(), c.refused);
  }
}

// Fails removing the files it is told to, like an image that is still running.
class InUse : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::set<std::string> held;
  void remove_file(const path& p) override {
    if (held.contains(p.filename().string())) throw OsError("remove", EACCES, 32, "in use", {p});
    ForwardingFileSystem::remove_file(p);
  }
};

class InstallExchangeTest : public ::testing::Test {
 protected:
  InstallExchangeTest() { lay_out(); }

  fs::path root() const { return tree / "install"; }
  InstallPaths paths() const { return InstallPaths::of_root(root()); }
  fs::path waiting() const { return root() / "_internal" / "app_upd" / INSTALL_FILES_DIR; }

  // The old install with its app, and the new files waiting in the work folder:
  // two replaced, one new in a new folder.
  void lay_out() {
    fs::remove_all(root());
    for (const auto& [name, data] : kOld) tree.file("install/" + name, data);
    tree.file("install/_internal/app/main.py", "old app");
    tree.file("install/_internal/app_upd/main.py", "new app");
    for (const auto& [name, data] : kNew) {
      tree.file("install/_internal/app_upd/_install/" + name, data);
    }
  }

  // Everything of the install but the work folder, the app's entry script as "app".
  Files state() const {
    Files found;
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
      const std::string name = entry.path().lexically_relative(root()).generic_string();
      // The work folder and the backup are the swap's, which removes them later.
      if (!entry.is_regular_file() || name.starts_with("_internal/app_upd") ||
          name.starts_with("_internal/app_bak")) {
        continue;
      }
      if (name.starts_with("_internal/app/")) {
        if (name == "_internal/app/main.py")
          found["app"] = damsul::testing::read_file(entry.path());
        continue;
      }
      found[name] = damsul::testing::read_file(entry.path());
    }
    return found;
  }

  Files old_state() const {
    Files expected = kOld;
    expected["app"] = "old app";
    return expected;
  }
  Files new_state() const {
    Files expected = kOld;
    for (const auto& [name, data] : kNew) expected[name] = data;
    expected["app"] = "new app";
    return expected;
  }

  // The updater's order: exchange, app aside, files, new app, commit, finish.
  void exchange(FileSystem& fs) {
    InstallExchange exchanged(fs, paths(), waiting(), waiting_install_files(fs, waiting()));
    fs.rename_no_replace(paths().app, paths().backup);
    exchanged.swap_files();
    fs.rename_no_replace(paths().work, paths().app);
    exchanged.commit();
    exchanged.finish();
  }

  const Files kOld = {{"DamsulStudio.exe", "old launcher"},
                      {"DamsulUpdater.exe", "old updater"},
                      {"_internal/runtime.dll", "old runtime"}};
  const Files kNew = {{"DamsulStudio.exe", "new launcher"},
                      {"DamsulUpdater.exe", "new updater"},
                      {"_internal/framework/web.dll", "new framework"}};
  damsul::testing::TempTree tree;
  damsul::testing::TempFolderFileSystem disk{tree / "temp"};
};

TEST_F(InstallExchangeTest, AllNewFilesAndTheNewAppOrNothing) {
  EXPECT_EQ(waiting_install_files(disk, waiting()),
            (std::vector<std::string>{"DamsulStudio.exe", "DamsulUpdater.exe",
                                      "_internal/framework/web.dll"}));
#ifndef _WIN32
  // A replaced program stays one.
  fs::permissions(root() / "DamsulUpdater.exe", fs::perms(0755));
#endif
  exchange(disk);
  EXPECT_EQ(state(), new_state());
  EXPECT_FALSE(install_exchange_left(disk, paths()));
#ifndef _WIN32
  EXPECT_EQ(fs::status(root() / "DamsulUpdater.exe").permissions(), fs::perms(0755));
#endif

  // Undone before its commit: the old set, the new file's folder left empty.
  lay_out();
  {
    InstallExchange exchange(disk, paths(), waiting(), waiting_install_files(disk, waiting()));
    disk.rename_no_replace(paths().app, paths().backup);
    exchange.swap_files();
    disk.rename_no_replace(paths().work, paths().app);
    exchange.undo();
  }
  EXPECT_EQ(state(), old_state());
  EXPECT_FALSE(install_exchange_left(disk, paths()));
}

TEST_F(InstallExchangeTest, AWaitingFileThatMayNotBeReplacedRefusesTheWholeRelease) {
  tree.file("install/_internal/app_upd/_install/_internal/applied_version", "9.9.9");
  EXPECT_THROW(waiting_install_files(disk, waiting()), DamagedArchiveError);
  EXPECT_TRUE(waiting_install_files(disk, root() / "none").empty());
}

// An old image still in use stays with the done file; the next repair removes it.
TEST_F(InstallExchangeTest, AnOldFileStillInUseIsRemovedByTheNextStart) {
  InUse in_use(disk);
  in_use.held = {"DamsulUpdater.exe.old"};
  exchange(in_use);
  EXPECT_TRUE(fs::exists(root() / "DamsulUpdater.exe.old"));
  EXPECT_TRUE(install_exchange_left(disk, paths()));
  EXPECT_EQ(repair_install_exchange(in_use, paths()), ExchangeRepair::kLeft);
  EXPECT_EQ(repair_install_exchange(disk, paths()), ExchangeRepair::kFinished);
  EXPECT_EQ(state(), new_state());
  EXPECT_FALSE(install_exchange_left(disk, paths()));
}

TEST_F(InstallExchangeTest, AManifestThatIsNoneIsLeftAlone) {
  for (const std::string text : {"something else\n+ DamsulStudio.exe\n",
                                 "damsul install exchange 1\n+ _internal/app/main.py\n",
                                 "damsul install exchange 1\n* DamsulStudio.exe\n"}) {
    SCOPED_TRACE(text);
    lay_out();
    tree.file("install/_internal/install_exchange", text);
    tree.file("install/DamsulStudio.exe.old", "kept");
    EXPECT_EQ(repair_install_exchange(disk, paths()), ExchangeRepair::kLeft);
    EXPECT_TRUE(fs::exists(root() / "DamsulStudio.exe.old"));
  }
}

// Cut at every mutating call of the exchange, then repaired as the next start
// repairs (twice, the first repair itself cut at each of its calls): always
// the whole old set with the old app, or the whole new set with the new app.
TEST_F(InstallExchangeTest, ACutAnywhereLeavesTheOldSetOrTheNewOne) {
  CuttingFileSystem counting(disk);
  exchange(counting);
  const std::size_t calls = counting.calls().size();
  for (std::size_t n = 1; n <= calls; ++n) {
    for (std::size_t repair_cut = 0; repair_cut <= 6; ++repair_cut) {
      SCOPED_TRACE("cut before call " + std::to_string(n) + ": " + counting.calls()[n - 1] +
                   ", repair cut at " + std::to_string(repair_cut));
      lay_out();
      CuttingFileSystem cutting(disk);
      cutting.cut_at(n);
      try {
        exchange(cutting);
      } catch (const Cut&) {
      }
      CuttingFileSystem repairing(disk);
      repairing.cut_at(repair_cut);
      try {
        repair_install_exchange(repairing, paths());
      } catch (const Cut&) {
      }
      repair_install_exchange(disk, paths());
      const Files after = state();
      EXPECT_TRUE(after == old_state() || after == new_state());
      EXPECT_FALSE(install_exchange_left(disk, paths()));
      // Nothing staged or replaced is left beside the targets.
      for (const auto& [name, data] : after) {
        EXPECT_FALSE(name.ends_with(".new") || name.ends_with(".old")) << name;
      }
    }
  }
}

}  // namespace
}  // namespace damsul::install
