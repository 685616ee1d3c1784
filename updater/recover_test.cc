/*
 * Runs recover on a temporary install tree from UpdaterTest, checking folder contents, the console
 * text, the install log and the waits the fake sleeper recorded. Cases cover a complete app kept
 * beside a backup, neither folder complete, a backup restored over a missing or half-copied app,
 * and a file system that refuses to delete one file, so the restore ends in a warning.
 */
#include "updater/recover.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/base/error.h"
#include "updater/test_fixture.h"

namespace updater {
namespace {

class RecoverTest : public UpdaterTest {
 protected:
  std::string install_log() { return damsul::testing::read_file(_log_path(tree.root())); }
};

TEST_F(RecoverTest, CompleteAppIsLeftAloneEvenBesideACompleteBackup) {
  complete_app("app");
  tree.file("_internal/app/mine.txt", "current");
  complete_app("app_bak");
  recover(tree.root());
  EXPECT_EQ(damsul::testing::read_file(internal() / "app/mine.txt"), "current");
  EXPECT_TRUE(fs::exists(internal() / "app_bak/main.py"));
  // No output and no waits: a complete app makes recover return before touching either folder.
  EXPECT_TRUE(console.text.empty());
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST_F(RecoverTest, NeitherCompleteDoesNothingAndLogsNothing) {
  tree.file("_internal/app/readme.txt");
  tree.file("_internal/app_bak/readme.txt");
  recover(tree.root());
  EXPECT_TRUE(fs::exists(internal() / "app/readme.txt"));
  EXPECT_TRUE(fs::exists(internal() / "app_bak/readme.txt"));
  EXPECT_TRUE(console.text.empty());
  // With nothing to report, no log file is created at all.
  EXPECT_FALSE(fs::exists(_log_path(tree.root())));
}

TEST_F(RecoverTest, BackupReplacesAMissingOrIncompleteApp) {
  const struct {
    const char* name;
    bool leftover_app;
  } cases[] = {{"app missing", false}, {"app without its entry script", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty _internal folder and empty console text.
    fs::remove_all(internal());
    console.text.clear();
    if (c.leftover_app) tree.file("_internal/app/half_copied.py");
    complete_app("app_bak");
    tree.file("_internal/app_bak/old.txt", "old version");

    recover(tree.root());

    EXPECT_EQ(damsul::testing::read_file(internal() / "app/old.txt"), "old version");
    EXPECT_FALSE(fs::exists(internal() / "app/half_copied.py"));
    EXPECT_FALSE(fs::exists(internal() / "app_bak"));
    const std::string line = "14:03:05  지난 업데이트가 중간에 끊긴 흔적 — 백업에서 앱을 되살림";
    EXPECT_EQ(console.text, line + "\n");
    // The same line reaches the console ending in \n and the install log ending in \r\n.
    EXPECT_EQ(install_log(), line + "\r\n");
    EXPECT_TRUE(sleeper.waits.empty());
  }
}

TEST_F(RecoverTest, IncompleteAppThatCannotBeRemovedLeavesTheBackupAndWarns) {
  // A file of the broken app stays held open, so `app` survives its removal and
  // every rename of the backup onto it fails.
  class HeldFile : public damsul::ForwardingFileSystem {
   public:
    explicit HeldFile(path held) : ForwardingFileSystem(damsul::real_file_system()), held_(held) {}
    void remove_file(const path& p) override {
      // Only the held path fails, with EBUSY; every other file still goes through to the real file
      // system.
      if (p == held_) throw damsul::OsError::from_errno("remove file", EBUSY, {p});
      ForwardingFileSystem::remove_file(p);
    }

   private:
    path held_;
  } holder(tree.file("_internal/app/held.pyd"));
  use_file_system(holder);
  complete_app("app_bak");

  recover(tree.root());

  EXPECT_TRUE(fs::exists(internal() / "app_bak/main.py"));
  EXPECT_TRUE(fs::exists(internal() / "app/held.pyd"));
  // Three removal passes, then five waits between six renames.
  EXPECT_EQ(sleeper.waits, (std::vector<double>{0.4, 0.4, 0.4, 0.5, 0.5, 0.5, 0.5, 0.5}));
  const std::string prefix = "14:03:05  경고: 백업 복원 실패: rename failed: ";
  // The warning carries the OsError message, which names the backup folder.
  EXPECT_EQ(console.text.rfind(prefix, 0), 0u) << console.text;
  EXPECT_NE(console.text.find("app_bak"), std::string::npos) << console.text;
  EXPECT_EQ(install_log().rfind(prefix, 0), 0u);
}

}  // namespace
}  // namespace updater
