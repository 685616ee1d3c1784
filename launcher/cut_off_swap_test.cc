/*
 * Checks recover_cut_off_swap against layouts of `_internal` that the test builds on disk. Checks
 * run through the LauncherTest fixture, whose fakes record console text, lock attempts with their
 * roots, and sleeps. The fake lock is fed a list of answers. The test cases reuse one fixture, so
 * each case resets that shared state first. Each case then compares the resulting folders, the
 * messages, the number of lock tries and the number of 0.5 s waits.
 */
#include "launcher/cut_off_swap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/install/install_layout.h"
#include "common/testing/fakes.h"
#include "common/testing/links.h"
#include "common/testing/temp_tree.h"
#include "common/text/utf8.h"
#include "launcher/os.h"
#include "launcher/test_fixture.h"

namespace launcher {
namespace {

using damsul::NamedLockResult;

// What a folder of the runtime folder holds: the entry script's text, "incomplete"
// (a folder without it) or "absent".
std::string content(const fs::path& folder) {
  // A missing folder, a folder without main.py and a full one give three distinct strings that a
  // table can compare.
  if (!fs::exists(folder)) return "absent";
  if (!fs::exists(folder / "main.py")) return "incomplete";
  return read_file(folder / "main.py");
}

class CutOffSwapTest : public testing::LauncherTest {
 protected:
  fs::path internal() const { return tree.root() / "_internal"; }
  fs::path app() const { return internal() / "app"; }
};

TEST_F(CutOffSwapTest, OutcomeTable) {
  const std::string undone =
      "[updater] 중단된 업데이트를 되돌렸습니다 — 이전 버전으로 실행합니다.\n";
  const std::string waiting = "[updater] 업데이트가 진행 중입니다 — 끝나기를 기다립니다...\n";
  // The counts follow the polling loop. For example, answers held, held, taken give an initial try
  // plus two polls, so three tries and two waits. An answer that stays held gives 1 + 60 tries and
  // 60 waits.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string app, app_bak, app_upd;  // after
    std::string out;
    std::size_t lock_tries;
    std::size_t waits;
  } cases[] = {
      {"complete app: nothing to do, no lock",
       [&] {
         tree.file("_internal/app/main.py", "old");
         tree.file("_internal/app_bak/main.py", "older");
       },
       "old", "older", "absent", "", 0, 0},
      {"no backup: nothing to do", [&] { tree.folder("_internal/app"); }, "incomplete", "absent",
       "absent", "", 0, 0},
      {"cut between the two renames: the backup comes back, the new app stays",
       [&] {
         tree.file("_internal/app_bak/main.py", "old");
         tree.file("_internal/app_upd/main.py", "new");
       },
       "old", "absent", "new", undone, 1, 0},
      {"an incomplete app goes aside, not away",
       [&] {
         tree.file("_internal/app/half.py", "half");
         tree.file("_internal/app_bak/main.py", "old");
       },
       "old", "absent", "incomplete", undone, 1, 0},
      {"the online check's copy when there is no app_bak",
       [&] {
         tree.file("_internal/app/half.py", "half");
         tree.file("_internal/app_backup/main.py", "old");
       },
       "old", "absent", "incomplete", undone, 1, 0},
      {"no lock can be made: recovered all the same",
       [&] {
         tree.file("_internal/app_bak/main.py", "old");
         lock_answers = {NamedLockResult::kFailed};
       },
       "old", "absent", "absent", undone, 1, 0},
      {"an updater holds the lock, then lets go: recovered after the wait",
       [&] {
         tree.file("_internal/app_bak/main.py", "old");
         lock_answers = {NamedLockResult::kHeldElsewhere, NamedLockResult::kHeldElsewhere,
                         NamedLockResult::kTaken};
       },
       "old", "absent", "absent", waiting + undone, 3, 2},
      {"the updater holding the lock finishes the swap itself",
       [&] {
         tree.file("_internal/app_bak/main.py", "old");
         tree.file("_internal/app_upd/main.py", "new");
         lock_answers = {NamedLockResult::kHeldElsewhere};
         // The sleep index counts from zero. The fourth wait moves app_upd into place, so the next
         // needed() check sees a complete app. Recovery then stops after 4 tries and 4 waits and
         // leaves app_bak alone.
         sleeper.on_sleep = [&](std::size_t index) {
           if (index == 3) fs::rename(internal() / "app_upd", app());
         };
       },
       "new", "old", "absent", waiting, 4, 4},
      {"an updater holds the lock for longer than 30 s: the tree is left to it",
       [&] {
         tree.file("_internal/app_bak/main.py", "old");
         lock_answers = {NamedLockResult::kHeldElsewhere};
       },
       "absent", "old", "absent", waiting, 61, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty `_internal`, cleared logs and the default answer kTaken.
    // This keeps what one case leaves from leaking into the next.
    fs::remove_all(internal());
    tree.folder("_internal");
    out.text.clear();
    err.text.clear();
    sleeper.waits.clear();
    sleeper.on_sleep = nullptr;
    lock_answers = {NamedLockResult::kTaken};
    lock_roots.clear();
    c.arrange();

    recover_cut_off_swap(app());
    EXPECT_EQ(content(app()), c.app);
    EXPECT_EQ(content(internal() / "app_bak"), c.app_bak);
    EXPECT_EQ(content(internal() / "app_upd"), c.app_upd);
    EXPECT_EQ(out.text, c.out);
    // A lock that cannot be made is said, and the recovery goes on without it.
    const bool unmade = lock_answers.front() == NamedLockResult::kFailed;
    // The fake gives no failure reason, so the expected message ends right after the colon.
    EXPECT_EQ(err.text, unmade ? "[updater] 설치 잠금을 잡지 못함 — 잠금 없이 계속: \n" : "");
    EXPECT_EQ(lock_roots.size(), c.lock_tries);
    EXPECT_EQ(sleeper.waits, std::vector<double>(c.waits, 0.5));
  }
}

TEST_F(CutOffSwapTest, TheLockIsTheInstallsLockNamedFromItsRoot) {
  tree.file("_internal/app_bak/main.py", "old");
  recover_cut_off_swap(app());
  // Only one try is expected, because the default answer is kTaken.
  ASSERT_EQ(lock_roots.size(), 1u);
  // The lock of this install's root, which the updater asks for too.
  EXPECT_EQ(lock_roots[0], damsul::path_to_utf8(tree.root()));
}

// What earlier cuts left beside the app, and copies that lead out of the install.
TEST_F(CutOffSwapTest, LeftoversAsideAndLinkedCopiesRefused) {
  const fs::path outside = tree.folder("outside");
  tree.file("outside/main.py", "foreign");
  const struct {
    const char* name;
    const char* linked;  // a link to `outside` under this name, or nothing
    bool leftover_work;  // an `app_upd` from an earlier cut
    std::string app, app_upd, app_upd_1;
  } cases[] = {
      {"a leftover app_upd stays; the incomplete app goes beside it", nullptr, true, "old", "new",
       "incomplete"},
      {"app_bak is a link out of the install: never put in place", "app_bak", false, "incomplete",
       "absent", "absent"},
      {"app_backup is a link out of the install: never put in place", "app_backup", false,
       "incomplete", "absent", "absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(internal());
    // Each case starts with an incomplete app, so only the backup's shape decides the outcome.
    tree.file("_internal/app/half.py", "half");
    if (c.linked) {
      // Where the system makes no folder links (Wine), the link cases have nothing to show.
      if (!damsul::testing::create_folder_symlink(outside, internal() / c.linked)) continue;
    } else {
      tree.file("_internal/app_bak/main.py", "old");
    }
    if (c.leftover_work) tree.file("_internal/app_upd/main.py", "new");
    out.text.clear();
    recover_cut_off_swap(app());
    EXPECT_EQ(content(app()), c.app);
    EXPECT_EQ(content(internal() / "app_upd"), c.app_upd);
    // With `app_upd` already taken, free_name_beside picks `app_upd.1` for the incomplete app.
    EXPECT_EQ(content(internal() / "app_upd.1"), c.app_upd_1);
    // A refused link must leave the folder it points to untouched.
    EXPECT_EQ(content(outside), "foreign");
    if (c.linked) {
      EXPECT_EQ(fs::symlink_status(internal() / c.linked).type(), fs::file_type::symlink);
    }
  }
}

TEST_F(CutOffSwapTest, ARenameThatFailsIsReportedAndLeavesTheBackup) {
  tree.file("_internal/app_bak/main.py", "old");
  struct HeldBackup : damsul::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    // Every rename_no_replace through this file system fails with a permission error. No move can
    // happen, so the error message is the only result.
    void rename_no_replace(const path& src, const path& dst) override {
      throw damsul::OsError::from_errno("rename", EACCES, {src, dst});
    }
  } held{files};
  use_file_system(held);
  recover_cut_off_swap(app());
  // Puts the fixture's own file system back while `held` still exists.
  use_file_system(files);
  EXPECT_EQ(content(internal() / "app_bak"), "old");
  EXPECT_EQ(out.text, "");
  EXPECT_TRUE(err.text.starts_with("[updater] 중단된 업데이트를 되돌리지 못함: ")) << err.text;
}

}  // namespace
}  // namespace launcher
