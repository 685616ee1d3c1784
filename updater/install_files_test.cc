// A release that replaces install files (the executables, the runtime's files)
// beside the app: all of it goes in, or, on any failure, all of it stays as it
// was, with the old app.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>

#include "common/base/error.h"
#include "common/install/install_exchange.h"
#include "updater/apply_patch.h"
#include "updater/fake_http_client.h"
#include "updater/fake_processes.h"
#include "updater/test_fixture.h"

namespace updater {
namespace {

using Files = std::map<std::string, std::string>;  // relative path -> content

// Renames that fail by "from->to" of their last components, as a file another
// program holds; files that cannot be created, as on a full disk.
class Faults : public damsul::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  // Matched on last components only, so a key such as "app->app_bak" fails that rename in
  // whichever folder it happens.
  std::set<std::string> held;
  std::set<std::string> full;
  void rename_no_replace(const path& src, const path& dst) override {
    if (held.contains(src.filename().string() + "->" + dst.filename().string())) {
      throw damsul::OsError("rename", EACCES, 32, "in use", {src, dst});
    }
    ForwardingFileSystem::rename_no_replace(src, dst);
  }
  std::unique_ptr<damsul::OutputFile> create_output_file(const path& p) override {
    // Also matched by file name alone, so "install_exchange.tmp" fails wherever the manifest's
    // temporary file is created.
    if (full.contains(p.filename().string())) {
      throw damsul::OsError("open", ENOSPC, 112, "There is not enough space on the disk", {p});
    }
    return ForwardingFileSystem::create_output_file(p);
  }
};

class InstallFilesTest : public UpdaterTest {
 protected:
  // The updater appears as pid 1000, FakeProcesses' default own pid, under explorer. Every file
  // call goes through faults, so the held and full sets take effect.
  InstallFilesTest() {
    processes.add(1, 0, "explorer.exe");
    processes.add(1000, 1, "damsulupdater.exe");
    os().processes = &processes;
    os().http = &http;
    use_file_system(faults);
  }

  // Resets the tree to the old install before each case: drops the internal folder and the root's
  // loose files, then writes kOld and the old entry script.
  void lay_out() {
    fs::remove_all(internal());
    for (const auto& entry : fs::directory_iterator(tree.root())) {
      if (entry.is_regular_file()) fs::remove(entry.path());
    }
    for (const auto& [name, data] : kOld) tree.file(name, data);
    tree.file("_internal/app/main.py", "print('old')\n");
  }

  // The install as the user has it: every file but the updater's log, the
  // app's entry script as "app".
  Files installed() const {
    // Skips the log and system_temp, and collapses the app folder to its entry script under "app",
    // so other app files don't affect comparisons.
    Files found;
    for (const auto& entry : fs::recursive_directory_iterator(tree.root())) {
      const std::string name = entry.path().lexically_relative(tree.root()).generic_string();
      if (!entry.is_regular_file() || name == "_internal/_updater.log" ||
          name.starts_with("system_temp/")) {
        continue;
      }
      if (name.starts_with("_internal/app/")) {
        if (name == "_internal/app/main.py") found["app"] = read_file(entry.path());
        continue;
      }
      found[name] = read_file(entry.path());
    }
    return found;
  }

  Files old_install() const {
    Files expected = kOld;
    expected["app"] = "print('old')\n";
    return expected;
  }

  // The new app's main.py at the top of the archive, and each install file under "_install/".
  static std::string release(const Files& install_files) {
    std::vector<damsul::testing::ZipEntry> entries = {
        {.name = "main.py", .data = "print('new')\n"}};
    for (const auto& [name, data] : install_files) {
      entries.push_back({.name = std::string("_install/") + name, .data = data});
    }
    return build_zip(entries);
  }

  // Gives the outcome word on success or the error's kind on failure, so success ("ok") and
  // failures ("OSError") compare alike.
  std::string outcome(const std::string& archive) {
    http.body = archive;
    try {
      return outcome_word(apply_patch(tree.root(), kUrl));
    } catch (const damsul::Error& e) {
      return e.kind();
    }
  }

  static constexpr const char* kUrl = "https://updates.example/patch.zip";
  const Files kOld = {{"DamsulStudio.exe", "old launcher"},
                      {"DamsulUpdater.exe", "old updater"},
                      {"_internal/runtime.dll", "old runtime"}};
  const Files kNew = {{"DamsulStudio.exe", "new launcher"},
                      {"DamsulUpdater.exe", "new updater"},
                      {"_internal/runtime.dll", "new runtime"},
                      {"_internal/framework/web.js", "new framework"}};
  Faults faults{files};
  testing::FakeProcesses processes;
  testing::FakeHttpClient http;
};

TEST_F(InstallFilesTest, AllOfTheReleaseGoesInWithTheApp) {
  lay_out();
  EXPECT_EQ(outcome(release(kNew)), "ok");
  Files expected = kNew;
  expected["app"] = "print('new')\n";
  EXPECT_EQ(installed(), expected);
  // After a success, neither the staged install files inside the app nor the app backup remain.
  EXPECT_FALSE(fs::exists(internal() / "app" / "_install"));
  EXPECT_FALSE(fs::exists(internal() / "app_bak"));
  const std::string log = read_file(_log_path(tree.root()));
  // The count 4 matches the four entries of kNew.
  EXPECT_NE(log.find("설치 파일 교체 완료 (4개)"), std::string::npos) << log;
}

// Whatever fails, and wherever: the old files and the old app, nothing staged
// or replaced left beside them.
TEST_F(InstallFilesTest, AnyFailureLeavesEverythingOld) {
  // Each case either ships an archive that fails or sets held renames or full files. An empty
  // archive selects the damaged-data case below.
  const struct {
    const char* name;
    std::string archive;
    std::set<std::string> held, full;
    std::string error;
  } cases[] = {
      {"an install file the release may not replace",
       release({{"DamsulStudio.exe", "x"}, {"_internal/applied_version", "9.9.9"}}),
       {},
       {},
       "DamagedArchiveError"},
      {"a damaged install file", "", {}, {}, "DamagedArchiveError"},
      {"the launcher held by another program",
       release(kNew),
       {"DamsulStudio.exe->DamsulStudio.exe.old"},
       {},
       "OSError"},
      {"a runtime file held", release(kNew), {"runtime.dll->runtime.dll.old"}, {}, "OSError"},
      {"the new app cannot go in place", release(kNew), {"app_upd->app"}, {}, "OSError"},
      {"the app folder held: no deferral with install files",
       release(kNew),
       {"app->app_bak"},
       {},
       "OSError"},
      {"a full disk for the manifest", release(kNew), {}, {"install_exchange.tmp"}, "OSError"},
      {"the commit refused",
       release(kNew),
       {"install_exchange->install_exchange.done"},
       {},
       "OSError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    std::string archive = c.archive;
    if (archive.empty()) {
      // One flipped byte in the stored data of the last member (its CRC fails).
      archive = release(kNew);
      const std::size_t at = archive.find("new framework");
      archive[at] = static_cast<char>(archive[at] ^ 1);
    }
    // Faults are set only around the update and cleared right after, so the checks and the next
    // case's lay_out run unfaulted.
    faults.held = c.held;
    faults.full = c.full;
    EXPECT_EQ(outcome(archive), c.error);
    faults.held.clear();
    faults.full.clear();
    EXPECT_EQ(installed(), old_install());
    // Read through the unfaulted file system: no install exchange, half-done or committed, may
    // remain for a later run.
    EXPECT_FALSE(damsul::install::install_exchange_left(
        files, damsul::install::InstallPaths::of_root(tree.root())));
    EXPECT_FALSE(fs::exists(internal() / "app_new"));
  }
}

TEST_F(InstallFilesTest, AReleaseWithInstallFilesIsNeverLeftForTheLaunchersNextStart) {
  lay_out();
  http.body = release(kNew);
  // Staging downloads from the fake client's body, set just above.
  stage_patch(tree.root(), kUrl);
  // Deferring to the launcher's next start is refused for a release carrying install files.
  EXPECT_THROW(keep_staged_patch_for_next_start(tree.root()), damsul::GeneralError);
  EXPECT_EQ(installed(), old_install());
  EXPECT_FALSE(fs::exists(internal() / "app_new"));
  // Neither the pending marker nor the staged app_upd folder may be left for the launcher to pick
  // up.
  EXPECT_FALSE(fs::exists(internal() / "UPDATE_PENDING"));
  EXPECT_FALSE(fs::exists(internal() / "app_upd"));
}

}  // namespace
}  // namespace updater
