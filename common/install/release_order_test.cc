/*
 * Exercises the version floor on a scratch install tree. Each row writes the app's settings module
 * and an optional applied record, saves an archive as patch.zip, and compares
 * check_offered_release's result, or the refusal's kind and message, with the expected text.
 */
#include "common/install/release_order.h"

#include <gtest/gtest.h>

#include "common/testing/temp_tree.h"
#include "common/testing/zip_builder.h"

namespace damsul::install {
namespace {

namespace fs = std::filesystem;

std::string release(const std::string& version) { return testing::app_release(version, "print()"); }

class ReleaseOrderTest : public ::testing::Test {
 protected:
  ReleaseOrderTest() { tree.file("_internal/app/main.py"); }
  InstallPaths paths() const { return InstallPaths::of_root(tree.root()); }
  void installed(const std::string& version) {
    tree.file("_internal/app/config.py", "CONFIG = {'version': '" + version + "'}\n");
  }
  // "ok {version}" or the refusal's message.
  std::string offer(const std::string& archive_bytes, std::optional<std::string> offered) {
    const fs::path archive = tree.file("patch.zip", archive_bytes);
    try {
      // The floor is worked out anew for each offer, so it sees the settings module and record
      // written just before.
      return "ok " + check_offered_release(archive, offered, install_floor(paths()));
    } catch (const Error& e) {
      return e.kind() + ": " + e.message();
    }
  }
  testing::TempTree tree;
};

TEST_F(ReleaseOrderTest, ASignedArchiveIsTakenOnlyAsWhatItIsAndNeverBackwards) {
  // The no-settings row shows an archive without its settings module reported as v0.0.0 and
  // refused against 1.0.0. An unparsable installed version lets 0.1 through.
  const struct {
    const char* name;
    std::string installed;
    std::optional<std::string> recorded;  // the highest applied before
    std::string archive;
    std::optional<std::string> offered;
    std::string outcome;
  } cases[] = {
      {"newer", "1.0.0", std::nullopt, release("2.0.0"), "2.0.0", "ok 2.0.0"},
      {"the same version: a repair", "2.0.0", std::nullopt, release("2.0.0"), "2.0.0", "ok 2.0.0"},
      {"older", "3.0.0", std::nullopt, release("2.0.0"), "2.0.0",
       "VersionError: 패치 버전 확인 실패: 받은 패치 v2.0.0이(가) 설치된 v3.0.0보다 낮음"},
      {"offered under another version", "1.0.0", std::nullopt, release("1.0.0"), "2.0.0",
       "VersionError: 패치 버전 확인 실패: 받은 패치는 v1.0.0인데 v2.0.0(으)로 안내됨"},
      {"an app damaged after reaching 3.0 refuses 2.0", "1.0.0", "3.0.0", release("2.0.0"), "2.0.0",
       "VersionError: 패치 버전 확인 실패: 받은 패치 v2.0.0이(가) 설치된 v3.0.0보다 낮음"},
      {"a pre-release is older than its release", "2.0.0", std::nullopt, release("2.0.0-rc.1"),
       "2.0.0-rc.1",
       "VersionError: 패치 버전 확인 실패: 받은 패치 v2.0.0-rc.1이(가) 설치된 v2.0.0보다 낮음"},
      {"an installed version that does not parse is below all", "unknown", std::nullopt,
       release("0.1"), "0.1", "ok 0.1"},
      {"no settings in the archive: version 0.0.0", "1.0.0", std::nullopt,
       testing::build_zip({{.name = "main.py", .data = "x"}}), std::nullopt,
       "VersionError: 패치 버전 확인 실패: 받은 패치 v0.0.0이(가) 설치된 v1.0.0보다 낮음"},
      {"nothing offered: only the floor counts", "1.0.0", std::nullopt, release("1.5"),
       std::nullopt, "ok 1.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is removed before each row so that no case sees the previous one's applied
    // version. fs::remove just returns false when the file is absent.
    fs::remove(tree / "_internal" / APPLIED_VERSION_FILE);
    installed(c.installed);
    // With 1.0.0 installed and 3.0.0 recorded, the floor is 3.0.0, so 2.0.0 is refused.
    if (c.recorded) tree.file("_internal/applied_version", *c.recorded + "\n");
    EXPECT_EQ(offer(c.archive, c.offered), c.outcome);
  }
}

TEST_F(ReleaseOrderTest, TheRecordKeepsTheHighestVersionEverApplied) {
  FileSystem& fs = real_file_system();
  EXPECT_EQ(applied_version(paths()), std::nullopt);
  record_applied_version(fs, paths(), "2.0.0");
  // Ignored, since the record only rises.
  record_applied_version(fs, paths(), "1.5.0");
  EXPECT_EQ(applied_version(paths()), "2.0.0");
  record_applied_version(fs, paths(), "2.1.0");
  EXPECT_EQ(applied_version(paths()), "2.1.0");
  // The temporary file beside the record must be gone after each replacement.
  EXPECT_FALSE(fs::exists(tree / "_internal" / "applied_version.new"));
  installed("1.0.0");
  // The record's 2.1.0 beats the app's 1.0.0; after that, the app's 3.0.0 beats the record.
  EXPECT_EQ(install_floor(paths()), "2.1.0");
  installed("3.0.0");
  EXPECT_EQ(install_floor(paths()), "3.0.0");
}

}  // namespace
}  // namespace damsul::install
