/*
 * Drives apply_pending_update over a real temporary tree through a file system that can fail
 * chosen renames or drop the entry script after the swap. For each starting layout it checks the
 * console text, which of app, app_new, UPDATE_PENDING and app_bak remain, and the retry waits the
 * fake sleeper recorded. The cases cover a missing marker, broken staging, a locked app folder,
 * success, and failed swaps with and without a rollback.
 */
#include "launcher/pending_update.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "common/base/error.h"
#include "common/process/process_spawn.h"
#include "common/testing/fakes.h"
#include "common/testing/temp_tree.h"
#include "launcher/os.h"
#include "launcher/test_fixture.h"

namespace launcher {
namespace {

// Fails chosen renames (by their source folder's name), like a folder that
// another program holds; can also lose the entry script on the way in.
class RenameFaults : public damsul::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  // Matches only the source's last name component. "app" fails the move of app to app_bak,
  // "app_new" the swap, and "app_bak" the rollback.
  void rename_no_replace(const path& src, const path& dst) override {
    if (failing.count(src.filename().string()) != 0) {
      // Thrown before forwarding, so the failed rename moves nothing, as with a folder another
      // program holds.
      throw damsul::OsError::from_errno("rename", EACCES, {src, dst});
    }
    ForwardingFileSystem::rename_no_replace(src, dst);
    // Runs after the real rename, so the swap succeeds but the new app lacks main.py. This reaches
    // the check after the swap.
    if (lose_entry_script && src.filename() == "app_new") fs::remove(dst / "main.py");
  }
  std::set<std::string> failing;
  bool lose_entry_script = false;
};

// The _internal folder before a case; the defaults are a complete app, valid staging and the
// marker.
struct Layout {
  bool app = true;                // a complete previous app
  const char* app_new = "valid";  // "valid", "none", "file", "no entry"
  bool marker = true;
  bool old_backup = false;       // a leftover app_bak
  bool complete_backup = false;  // an app_bak holding a complete app
};

// What a case expects afterwards: app is compared with app_state(), and the other fields say
// whether that entry exists.
struct Outcome {
  const char* app;  // "old", "new", "absent"
  bool app_new;
  bool marker;
  bool app_bak;
};

class PendingUpdateTest : public testing::LauncherTest {
 protected:
  // faults is already built here, since members are initialised before the constructor body runs.
  PendingUpdateTest() { use_file_system(faults); }

  fs::path internal() const { return tree.root() / "_internal"; }

  // Wipes _internal first, because all cases share one tree and a leftover of the previous case
  // would change the outcome.
  void lay_out(const Layout& layout) {
    fs::remove_all(internal());
    fs::create_directories(internal());
    if (layout.app) tree.file("_internal/app/main.py", "old");
    const std::string pending = layout.app_new;
    if (pending == "valid") tree.file("_internal/app_new/main.py", "new");
    // A plain file named app_new reaches the is_folder check of the staging.
    if (pending == "file") tree.file("_internal/app_new", "not a folder");
    if (pending == "no entry") tree.file("_internal/app_new/other.py", "new");
    if (layout.marker) tree.file("_internal/UPDATE_PENDING", "");
    if (layout.old_backup) tree.file("_internal/app_bak/stale.txt", "stale");
    if (layout.complete_backup) tree.file("_internal/app_bak/main.py", "older");
  }

  // Returns the text of app/main.py, which names the version in place ("old", "new", "older").
  // Otherwise it returns "broken" for a folder without it, or "absent".
  std::string app_state() const {
    const fs::path entry = internal() / "app" / "main.py";
    if (!fs::exists(entry)) return fs::exists(internal() / "app") ? "broken" : "absent";
    return read_file(entry);
  }

  // Forwards to the fixture's files, except for the chosen renames.
  RenameFaults faults{files};
};

TEST_F(PendingUpdateTest, OutcomeTable) {
  const std::string start = "[updater] 대기 중인 패치 적용 중...\n";
  const std::string locked =
      "[updater] app 폴더 잠김 — 이번 실행 건너뜀, 다음 실행에 재시도: rename failed: ";
  const std::string failed = "[updater] 패치 적용 실패, 롤백: ";
  // Five tries with four 0.4 s waits between them: what _rename_retry's default records when every
  // try fails.
  const std::vector<double> four_waits(4, 0.4);
  const struct {
    const char* name;
    Layout layout;
    std::set<std::string> failing_renames;
    bool lose_entry_script;
    std::string out_text;
    std::string err_prefix;
    Outcome outcome;
    std::vector<double> waits;
  } cases[] = {
      {"no marker", {.marker = false}, {}, false, "", "", {"old", true, false, false}, {}},
      {"no marker leaves a backup alone",
       {.marker = false, .old_backup = true},
       {},
       false,
       "",
       "",
       {"old", true, false, true},
       {}},
      // Cut off after the swap, before the marker went: the patch is in place.
      {"staging gone beside a complete app: the marker goes quietly",
       {.app_new = "none", .old_backup = true},
       {},
       false,
       "",
       "",
       {"old", false, false, true},
       {}},
      {"staging missing and no app",
       {.app = false, .app_new = "none"},
       {},
       false,
       "",
       "[updater] staging 없음/손상 — 업데이트 취소\n",
       {"absent", false, false, false},
       {}},
      {"staging a plain file",
       {.app_new = "file"},
       {},
       false,
       "",
       "[updater] staging 없음/손상 — 업데이트 취소\n",
       {"old", true, false, false},
       {}},
      {"staging without entry script",
       {.app_new = "no entry"},
       {},
       false,
       "",
       "[updater] staging 없음/손상 — 업데이트 취소\n",
       {"old", false, false, false},
       {}},
      {"app locked",
       {.old_backup = true},
       {"app"},
       false,
       start,
       locked,
       {"old", true, true, false},
       four_waits},
      {"success",
       {.old_backup = true},
       {},
       false,
       start + "[updater] 패치 적용 완료.\n",
       "",
       {"new", false, false, false},
       {}},
      {"success without a previous app",
       {.app = false},
       {},
       false,
       start + "[updater] 패치 적용 완료.\n",
       "",
       {"new", false, false, false},
       {}},
      {"swap failed, rolled back",
       {},
       {"app_new"},
       false,
       start + "[updater] 롤백 완료 — 기존 버전으로 실행합니다.\n",
       failed + "rename failed: ",
       {"old", false, false, false},
       four_waits},
      {"entry script lost in the swap, rolled back",
       {},
       {},
       true,
       start + "[updater] 롤백 완료 — 기존 버전으로 실행합니다.\n",
       failed + "교체 후 main 없음\n",
       {"old", false, false, false},
       {}},
      {"swap and roll-back failed",
       {},
       {"app_new", "app_bak"},
       false,
       start,
       failed + "rename failed: ",
       {"absent", true, true, true},
       four_waits},
      {"no app but a complete backup: it stays until the swap has succeeded",
       {.app = false, .complete_backup = true},
       {"app_new"},
       false,
       start + "[updater] 롤백 완료 — 기존 버전으로 실행합니다.\n",
       failed + "rename failed: ",
       {"older", false, false, false},
       four_waits},
      {"swap failed, no previous app",
       {.app = false},
       {"app_new"},
       false,
       start,
       failed + "rename failed: ",
       {"absent", true, true, false},
       four_waits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out(c.layout);
    // Faults, captured text and recorded waits are reset for each case, since the fixture lives
    // across the whole loop.
    faults.failing = c.failing_renames;
    faults.lose_entry_script = c.lose_entry_script;
    out.text.clear();
    err.text.clear();
    sleeper.waits.clear();

    apply_pending_update(internal() / "app");

    EXPECT_EQ(out.text, c.out_text);
    // Only a prefix is compared, because after "rename failed: " the text carries the OS error.
    EXPECT_EQ(err.text.substr(0, c.err_prefix.size()), c.err_prefix) << err.text;
    if (c.err_prefix.empty()) {
      EXPECT_EQ(err.text, "");
    }
    EXPECT_EQ(app_state(), c.outcome.app);
    EXPECT_EQ(fs::exists(internal() / "app_new"), c.outcome.app_new);
    EXPECT_EQ(fs::exists(internal() / "UPDATE_PENDING"), c.outcome.marker);
    EXPECT_EQ(fs::exists(internal() / "app_bak"), c.outcome.app_bak);
    // An empty list shows that every rename succeeded at its first try.
    EXPECT_EQ(sleeper.waits, c.waits);
  }
}

// With both the swap and the rollback rename failing, the swap error comes first and the rollback
// error follows.
TEST_F(PendingUpdateTest, RollBackFailureNamesBothErrors) {
  lay_out({});
  faults.failing = {"app_new", "app_bak"};
  apply_pending_update(internal() / "app");
  // Searching with the leading line feed proves the rollback error is a line of its own after the
  // swap error.
  const auto second_line = err.text.find("\n[updater] 롤백 실패: rename failed: ");
  EXPECT_NE(second_line, std::string::npos) << err.text;
}

#ifdef _WIN32
// Windows keeps a process's working folder from moving: a program working in the
// app code folder locks it for real.
TEST_F(PendingUpdateTest, AppFolderHeldByAProcessWorkingInIt) {
  lay_out({});
  const fs::path inside = internal() / "app";
  const fs::path ready = tree.root() / "holder_ready";
  // A real process whose working folder is app; the test waits below for the ready file to appear
  // before swapping.
  const std::uint32_t holder =
      damsul::spawn_detached(DAMSUL_IDLE_PROCESS, inside, {"60", ready.string()});
  // Up to 600 polls of 50 ms, about 30 s, for the holder to start.
  for (int i = 0; i < 600 && !fs::exists(ready); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a real process starting
  }
  ASSERT_TRUE(fs::exists(ready));
  apply_pending_update(internal() / "app");
  damsul::terminate_process(holder);

  EXPECT_EQ(out.text, "[updater] 대기 중인 패치 적용 중...\n");
  EXPECT_EQ(err.text.rfind("[updater] app 폴더 잠김 — 이번 실행 건너뜀, 다음 실행에 재시도: ", 0),
            0u)
      << err.text;
  EXPECT_EQ(app_state(), "old");
  EXPECT_TRUE(fs::exists(internal() / "app_new" / "main.py"));
  EXPECT_TRUE(fs::exists(internal() / "UPDATE_PENDING"));
  // Four waits show that all five tries were spent on the held folder.
  EXPECT_EQ(sleeper.waits, std::vector<double>(4, 0.4));
}
#endif

// Neither a missing path nor a folder raises; the folder is left in place.
TEST_F(PendingUpdateTest, SilentRemoveIgnoresFailures) {
  _silent_remove(tree.root() / "nothing_here");
  _silent_remove(tree.folder("a_folder"));
  EXPECT_TRUE(fs::exists(tree.root() / "a_folder"));
}

}  // namespace
}  // namespace launcher
