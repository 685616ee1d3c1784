/*
 * Drives updater::main through a fixture whose DriverSteps record every call as a string and take
 * their outcomes from public fields the cases set. Each case then checks the call list, the log
 * lines, the console text after the summary line and the recorded waits against a table. The
 * fixture, the log file and the interrupt state last for the whole test, so each case first clears
 * what the previous one left, through start_case or by hand. The tables cover the default order,
 * the two staging orders, the last resort, a held lock, unusable roots, the command line, root
 * resolution and the build version.
 */
#include "updater/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/base/error.h"
#include "common/base/interrupt.h"
#include "common/process/build_version.h"
#include "common/process/process_snapshot.h"
#include "updater/test_fixture.h"

namespace updater {
namespace {

// The stamp that begins each log line and its console echo in these tests. log_lines cuts exactly
// kTime.size() bytes off each line, so every stamp must be exactly this long.
const std::string kTime = "14:03:05  ";

class DriverTest : public UpdaterTest {
 protected:
  // A usable install by default. The _internal folder lets the root pass the install check, and
  // the lock is always taken, so single_instance lets the run through. The executable sits in the
  // root, which is where an empty --root leads, as EmptyRootMeans... shows.
  DriverTest() {
    tree.folder("_internal");
    os().err = &errors;
    os().take_lock = [](const std::filesystem::path&) { return damsul::NamedLockResult::kTaken; };
    os().executable_path = [this] { return tree.root() / "DamsulUpdater.exe"; };
  }
  // main moves the working folder to the temporary folder, and some cases request an end or throw
  // Interrupted. Both are undone here so that the next test does not inherit them.
  ~DriverTest() override {
    fs::current_path(saved_cwd_);
    damsul::clear_interrupt();
  }

  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    // Reads the fallback log when one was chosen, as for an unusable root, and the install's own
    // log otherwise.
    std::string text = read_file(_fallback_log.empty() ? _log_path(tree.root()) : _fallback_log);
    // Splits on CRLF and drops the stamp by length. For "14:03:05  recover" followed by CRLF, end
    // is 17, and the line kept is the 7 bytes from offset 10, "recover".
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find("\r\n", start);
      lines.push_back(text.substr(start + kTime.size(), end - start - kTime.size()));
      start = end + 2;
    }
    return lines;
  }

  // Runs the real main with the recording steps, so argument parsing, banner, log and reports are
  // the real ones.
  int run_main(std::vector<std::string> args) { return updater::main(args, steps_); }

  /// Clears what the last case of a table left: the log, the console, the calls.
  void start_case() {
    fs::remove(_log_path(tree.root()));
    console.text.clear();
    sleeper.waits.clear();
    calls.clear();
  }

  /// The console holds the summary line and after it exactly `report`.
  void expect_report_after(const std::string& summary, const std::string& report) {
    // The summary is logged and echoed to the console with its stamp. Everything after that echo
    // is the report plus any hold message, and it is compared whole, so an extra line fails the
    // case.
    const std::string summary_line = kTime + summary + "\n";
    const auto at = console.text.find(summary_line);
    ASSERT_NE(at, std::string::npos) << console.text;
    EXPECT_EQ(console.text.substr(at + summary_line.size()), report);
  }

  // Outcomes a case can set. The stubs below read them at call time, so a case changes them before
  // run_main.
  std::function<PatchOutcome()> patch_step = [] { return PatchOutcome::kOk; };
  std::function<void()> stage_step = [] {};
  std::function<PatchOutcome()> install_step = [] { return PatchOutcome::kOk; };
  std::function<void()> keep_step = [] {};
  // Empty by default, so recover only records its call; a case sets it to make a recover throw.
  std::function<void()> recover_step;
  // What relaunch returns. The stub also copies it into app_up, so a failed start leaves no app
  // for app_running to see.
  bool relaunched = true;
  bool app_up = true;  // an app process runs: until it is ended, and once started again
  std::function<void()> relaunch_step;
  bool kill_fails = false;
  std::vector<std::string> calls;
  damsul::testing::CapturingSink errors;

 private:
  // Each stub first records its name, plus the pid or url where the real step takes one. The call
  // lists in the tables therefore check both order and arguments.
  const DriverSteps steps_ = {
      .kill_app =
          [this](const fs::path&, std::uint32_t pid) {
            calls.push_back("kill_app " + std::to_string(pid));
            // app_up drops before the throw, so a failed kill still counts as the app being down
            // for app_running.
            app_up = false;
            if (kill_fails) throw damsul::OsError::from_errno("snapshot", EPERM);
            return true;
          },
      .recover =
          [this](const fs::path&) {
            calls.push_back("recover");
            if (recover_step) recover_step();
          },
      .apply_patch =
          [this](const fs::path&, const std::string& url, std::uint32_t, const PatchTrust&) {
            calls.push_back("apply_patch " + url);
            return patch_step();
          },
      .stage_patch =
          [this](const fs::path&, const std::string& url, const PatchTrust&) {
            calls.push_back("stage_patch " + url);
            stage_step();
            return StagedPatch{};
          },
      .install_staged =
          [this](const fs::path&, std::uint32_t pid, const StagedPatch&) {
            calls.push_back("install_staged " + std::to_string(pid));
            return install_step();
          },
      .keep_for_next_start =
          [this](const fs::path&) {
            calls.push_back("keep_for_next_start");
            keep_step();
          },
      .relaunch =
          [this](const fs::path&) {
            calls.push_back("relaunch");
            app_up = relaunched;  // started, also when its confirmation is cut short
            if (relaunch_step) relaunch_step();
            return relaunched;
          },
      .app_running = [this] { return app_up; },
  };
  // Captured when the fixture is built, before main changes the working folder, so the destructor
  // can go back to it.
  fs::path saved_cwd_ = fs::current_path();
};

// Pid 42 reappears in the kill_app and install_staged entries. The root is passed explicitly, so
// the run does not depend on where the executable is.
std::vector<std::string> standard_args(const fs::path& root) {
  return {
      "--url",      "https://example.invalid/p.zip", "--version", "2.0.0", "--pid", "42", "--root",
      root.string()};
}

// The default order with each patch outcome and relaunch result. The calls are always the same
// five; status, summary, report and waits vary. The waits are the 0.8 s before recovery and the
// 1.0 s before the relaunch, then 12 s for each deferral or failed-relaunch notice and 15 s after
// a failed patch.
TEST_F(DriverTest, OutcomeTable) {
  const std::string deferral =
      "\n앱 폴더가 사용 중이라 지금은 바꾸지 못했습니다.\n받아 둔 업데이트는 프로그램을 다음에 켤 "
      "때 "
      "자동으로 적용됩니다.\n프로그램을 완전히 닫았다가 다시 실행해 주세요.\n\n(이 창은 12초 뒤 "
      "자동으로 닫힙니다)\n";
  const std::string relaunch_failed =
      "\n프로그램을 자동으로 다시 켜지 못했습니다.\nDamsulStudio.exe 를 직접 실행해 주세요.\n\n(이 "
      "창은 12초 뒤 자동으로 닫힙니다)\n";
  // A failure report names the install's own log here, since the root is usable and no fallback
  // log is chosen.
  const std::string record = "기록: " + _log_path(tree.root()).string() + "\n";
  const std::string failure_head =
      "\n업데이트에 실패했습니다. 기존 버전은 그대로 쓸 수 있습니다.\n";
  const std::string hold15 = "\n(이 창은 15초 뒤 자동으로 닫힙니다)\n";
  const std::string network_advice =
      "→ 서버에서 파일을 받지 못했습니다. 인터넷 연결을 확인하고 잠시 후 다시 시도해 주세요. "
      "회사·학교 "
      "네트워크라면 방화벽이 막을 수 있습니다.\n";
  const std::string general_advice = "→ 문제가 계속되면 '전체 다운로드'로 다시 설치해 주세요.\n";
  const struct {
    const char* name;
    std::function<PatchOutcome()> patch;
    bool relaunched;
    int status;
    std::vector<std::string> extra_log;  // between the start line and the summary
    std::string summary;
    std::string report;  // console after the summary line
    std::vector<double> waits;
  } cases[] = {
      {"ok and confirmed",
       [] { return PatchOutcome::kOk; },
       true,
       0,
       {},
       "=== 종료 (패치성공=True, 상태=ok, 재실행=True) ===",
       "",
       {0.8, 1.0}},
      {"ok, not confirmed",
       [] { return PatchOutcome::kOk; },
       false,
       1,
       {},
       "=== 종료 (패치성공=True, 상태=ok, 재실행=False) ===",
       relaunch_failed,
       {0.8, 1.0, 12}},
      {"deferred and confirmed",
       [] { return PatchOutcome::kDeferred; },
       true,
       1,
       {},
       "=== 종료 (패치성공=False, 상태=deferred, 재실행=True) ===",
       deferral,
       {0.8, 1.0, 12}},
      {"deferred, not confirmed",
       [] { return PatchOutcome::kDeferred; },
       false,
       1,
       {},
       "=== 종료 (패치성공=False, 상태=deferred, 재실행=False) ===",
       deferral + relaunch_failed,
       {0.8, 1.0, 12, 12}},
      {"failed and confirmed",
       []() -> PatchOutcome { throw damsul::GeneralError("다운로드 실패"); },
       true,
       1,
       {"업데이트 오류: Error: 다운로드 실패"},
       "=== 종료 (패치성공=False, 상태=fail, 재실행=True) ===",
       failure_head + network_advice + record + hold15,
       {0.8, 1.0, 15}},
      {"interrupted, not confirmed",
       []() -> PatchOutcome { throw damsul::Interrupted{}; },
       false,
       1,
       {"업데이트가 중단됨", "업데이트 오류: Interrupted: "},
       "=== 종료 (패치성공=False, 상태=fail, 재실행=False) ===",
       failure_head + general_advice + record + hold15 + relaunch_failed,
       {0.8, 1.0, 15, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case();
    patch_step = c.patch;
    relaunched = c.relaunched;

    // Only kOk with a confirmed relaunch gives 0. A deferral stays 1 even when the app is back up.
    EXPECT_EQ(run_main(standard_args(tree.root())), c.status);

    std::vector<std::string> expected_log = {
        "=== DamsulUpdater 시작 v2.0.0 root=" + tree.root().string() + " ==="};
    // A thrown patch error adds its error line between the start line and the summary. An
    // interruption first adds the 업데이트가 중단됨 line, and its error message is empty.
    expected_log.insert(expected_log.end(), c.extra_log.begin(), c.extra_log.end());
    expected_log.push_back(c.summary);
    EXPECT_EQ(log_lines(), expected_log);
    EXPECT_EQ(calls, (std::vector<std::string>{"kill_app 42", "recover",
                                               "apply_patch https://example.invalid/p.zip",
                                               "recover", "relaunch"}));
    expect_report_after(c.summary, c.report);
    EXPECT_EQ(sleeper.waits, c.waits);
  }
}

TEST_F(DriverTest, BannerAndStartLine) {
  // Without --version, the banner shows v? while the start log line keeps the empty version.
  run_main({"--url", "u", "--root", tree.root().string()});
  const std::string rule(56, '=');
  // The banner is everything printed before the first stamped line, which is the echo of the start
  // log line.
  EXPECT_EQ(
      console.text.substr(0, console.text.find(kTime)),
      rule +
          "\n  담슬 AI 스튜디오 업데이트  →  v?\n  잠시만 기다려 주세요. 완료되면 자동으로 다시 "
          "시작됩니다.\n  ※ 이 창을 닫지 마세요.\n" +
          rule + "\n");
  EXPECT_EQ(log_lines().front(), "=== DamsulUpdater 시작 v root=" + tree.root().string() + " ===");
}

// The version comes from the bridge, that is from whoever called it: a line
// break in it must not forge a console or log line.
TEST_F(DriverTest, VersionWithALineBreakStaysOnItsLine) {
  // The CR LF in the version comes out as the text \x0d\x0a on both the banner and the log line.
  // The forged 12:00:00 text therefore stays inside one line.
  run_main({"--url", "u", "--version", "2.0\r\n12:00:00  패치 적용 완료", "--root",
            tree.root().string()});
  EXPECT_NE(console.text.find("  담슬 AI 스튜디오 업데이트  →  v2.0\\x0d\\x0a12:00:00  패치 적용 "
                              "완료\n"),
            std::string::npos)
      << console.text;
  EXPECT_EQ(log_lines().front(),
            "=== DamsulUpdater 시작 v2.0\\x0d\\x0a12:00:00  패치 적용 완료 "
            "root=" +
                tree.root().string() + " ===");
}

TEST_F(DriverTest, AnotherUpdaterHoldsTheInstall) {
  // Another process holds the lock. The run ends with 0 before any step, after its notice and a
  // single 3 s wait.
  os().take_lock = [](const std::filesystem::path&) {
    return damsul::NamedLockResult::kHeldElsewhere;
  };
  EXPECT_EQ(run_main(standard_args(tree.root())), 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(log_lines().back(), "다른 업데이트가 이미 진행 중 — 이 실행은 종료");
  EXPECT_NE(console.text.find("\n\n업데이트가 이미 진행 중입니다. 잠시만 기다려 주세요.\n"),
            std::string::npos);
  EXPECT_EQ(sleeper.waits, (std::vector<double>{3}));
}

TEST_F(DriverTest, ErrorFromKillAppReachesTheLastResort) {
  // kill_app throws before the 0.8 s wait, so the only wait is the last resort's 15 s hold. The
  // app had been marked ended, so the last resort repairs and relaunches.
  kill_fails = true;
  EXPECT_EQ(run_main(standard_args(tree.root())), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"kill_app 42", "recover", "relaunch"}));
  const auto lines = log_lines();
  ASSERT_GE(lines.size(), 2u);
  // lines[0] is the start line. lines[1] and lines[2] are the last resort's error line and the
  // step it was in, kill_app.
  EXPECT_EQ(lines[1].rfind("예상하지 못한 오류: OSError: snapshot failed: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "  at run: kill_app");
  EXPECT_NE(
      console.text.find("\n업데이트 중 문제가 생겼습니다. 기존 버전은 그대로 쓸 수 있습니다.\n→ "
                        "설치 폴더에 쓸 수 없습니다."),
      std::string::npos)
      << console.text;
  EXPECT_EQ(sleeper.waits, (std::vector<double>{15}));
}

// A Ctrl+C at the wait of that index (a wait that throws is not recorded).
std::function<void(std::size_t)> interrupt_once_at(std::size_t wait_index) {
  // Throws one Interrupted at the given wait index. done makes it fire only once, so the hold of
  // the last resort that follows runs normally.
  return [wait_index, done = false](std::size_t index) mutable {
    if (index == wait_index && !std::exchange(done, true)) throw damsul::Interrupted{};
  };
}

// One app only: an interruption once the app's start was asked for starts no
// second app while the first runs.
TEST_F(DriverTest, InterruptionAfterTheRelaunchStartsNoSecondApp) {
  // Every case starts with the default order's five calls. What the last resort adds depends on
  // whether an app is up when it checks.
  const std::vector<std::string> sequence = {
      "kill_app 42", "recover", "apply_patch https://example.invalid/p.zip", "recover", "relaunch"};
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> calls;
  } cases[] = {
      {"Ctrl+C during the hold after a deferral",
       [&] {
         // After a deferral with a confirmed relaunch, the 12 s hold is the third wait, index 2.
         // The interruption there comes after the relaunch was asked for, and app_running is true,
         // so only recover follows.
         patch_step = [] { return PatchOutcome::kDeferred; };
         sleeper.on_sleep = interrupt_once_at(2);
       },
       {"recover"}},
      {"Ctrl+C while the relaunch confirms the app",
       [&] { relaunch_step = [] { throw damsul::Interrupted{}; }; },
       {"recover"}},
      {"Ctrl+C during the hold after the relaunch failed: the app is started again",
       [&] {
         // The relaunch returns false and the stub leaves app_up false. The last resort sees no
         // running app and starts one.
         relaunched = false;
         sleeper.on_sleep = interrupt_once_at(2);
       },
       {"recover", "relaunch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets by hand rather than through start_case, so the log accumulates across cases; only the
    // calls are checked here.
    calls.clear();
    sleeper.waits.clear();
    relaunched = true;
    relaunch_step = nullptr;
    patch_step = [] { return PatchOutcome::kOk; };
    c.arrange();
    EXPECT_EQ(run_main(standard_args(tree.root())), 1);
    std::vector<std::string> expected = sequence;
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(calls, expected);
    // Cleared so the next case does not inherit this throwing hook unless its arrange sets one
    // again.
    sleeper.on_sleep = nullptr;
  }
}

// Asked to end (SIGTERM, SIGHUP, the console window closed) during the download:
// the patch is abandoned, the tree repaired and the app started again at once,
// without the closing hold nobody would see.
TEST_F(DriverTest, RequestToEndAbandonsThePatchAndStartsTheAppWithoutHolding) {
  // request_end turns the interruption into a request to end. The run still repairs and
  // relaunches, but no hold is waited and no hold message printed, so only the 0.8 s and 1.0 s
  // waits remain.
  patch_step = []() -> PatchOutcome {
    damsul::request_end();
    throw damsul::Interrupted{};
  };
  EXPECT_EQ(run_main(standard_args(tree.root())), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"kill_app 42", "recover",
                                             "apply_patch https://example.invalid/p.zip", "recover",
                                             "relaunch"}));
  const auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "업데이트가 중단됨"), lines.end());
  EXPECT_EQ(lines.back(), "=== 종료 (패치성공=False, 상태=fail, 재실행=True) ===");
  EXPECT_EQ(sleeper.waits, (std::vector<double>{0.8, 1.0}));
  EXPECT_EQ(console.text.find("초 뒤 자동으로 닫힙니다"), std::string::npos);
}

TEST_F(DriverTest, InterruptionDuringAClosingHoldReachesTheLastResort) {
  relaunched = false;
  bool interrupted = false;
  // Index 2 is the 12 s hold after the failed relaunch. Because that wait throws, it is not
  // recorded, and the 15 s in the list is the last resort's own hold.
  sleeper.on_sleep = [&interrupted](std::size_t index) {
    // Ctrl+C once, during the 12 s hold after the relaunch failed.
    if (index == 2 && !std::exchange(interrupted, true)) throw damsul::Interrupted{};
  };
  EXPECT_EQ(run_main(standard_args(tree.root())), 1);
  // The second recover and relaunch come from the last resort. The relaunch had been asked for,
  // but app_running reports no app, so one is started.
  EXPECT_EQ(calls, (std::vector<std::string>{"kill_app 42", "recover",
                                             "apply_patch "
                                             "https://example.invalid/p.zip",
                                             "recover", "relaunch", "recover", "relaunch"}));
  // lines[1] is the summary that finish wrote before the hold, so the last resort's error line is
  // the third.
  EXPECT_EQ(log_lines()[2], "예상하지 못한 오류: Interrupted: ");
  EXPECT_EQ(sleeper.waits, (std::vector<double>{0.8, 1.0, 15}));
}

// A root that is no install ends no app, fetches nothing and starts nothing: what
// would be ended there could never be started again.
TEST_F(DriverTest, RootWithoutARuntimeFolderEndsNothing) {
  // Each root fails the install check before the lock and before any step. The log goes to a
  // per-user fallback file in the temporary folder, and the report names that file.
  const struct {
    const char* name;
    std::function<fs::path()> root;
  } cases[] = {
      {"runtime folder missing", [&] { return tree.folder("bare"); }},
      {"root is a file", [&] { return tree.file("a_file", "x"); }},
      {"runtime folder is a file", [&] { return tree.file("odd/_internal", "x").parent_path(); }},
      {"root missing", [&] { return tree / "nowhere"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = c.root();
    // _fallback_log is cleared so each case shows that the run chose it anew.
    _fallback_log.clear();
    console.text.clear();
    sleeper.waits.clear();
    calls.clear();

    EXPECT_EQ(run_main(standard_args(root)), 1);
    // The streamed calls.front() is evaluated only when the expectation fails, that is when calls
    // holds an entry.
    EXPECT_TRUE(calls.empty()) << calls.front();
    ASSERT_EQ(_fallback_log, temp_dir / _fallback_log_name(damsul::current_user()));
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2],
              "업데이트 오류: Error: 설치 폴더가 아닙니다(_internal 없음): " + root.string());
    EXPECT_EQ(lines.back(), "=== 종료 (패치성공=False, 상태=fail, 재실행=False) ===");
    EXPECT_NE(console.text.find("기록: " + _fallback_log.string() + "\n"), std::string::npos);
    // The single wait is the 15 s hold of the failure report. Nothing was ended, so there is no
    // 0.8 s or 1.0 s wait.
    EXPECT_EQ(sleeper.waits, std::vector<double>{15});
    // Removed so the next case's log_lines reads only its own lines.
    fs::remove(_fallback_log);
  }
}

// The orders that fetch the patch while the app runs: what is called, in which
// order, and how each run ends. The app is ended only for the swap (--stage-first)
// or not at all (--stage-only), and never started beside one that runs.
TEST_F(DriverTest, OrdersThatKeepTheAppUpWhileThePatchDownloads) {
  const std::string url = "https://example.invalid/p.zip";
  // Staging failures and swap failures alike report with the general advice and the install's log,
  // since the root is usable.
  const std::string failure_report =
      "\n업데이트에 실패했습니다. 기존 버전은 그대로 쓸 수 있습니다.\n→ 문제가 계속되면 '전체 "
      "다운로드'로 다시 설치해 주세요.\n기록: " +
      _log_path(tree.root()).string() + "\n\n(이 창은 15초 뒤 자동으로 닫힙니다)\n";
  const auto fails = [] { throw damsul::GeneralError("교체 후 main 없음"); };
  const struct {
    const char* name;
    const char* order;
    std::function<void()> arrange;
    std::vector<std::string> calls;
    int status;
    std::string summary;
    std::string report;  // console after the summary line
    std::vector<double> waits;
  } cases[] = {
      {"stage first: staged, then ended, swapped and started",
       "--stage-first",
       [] {},
       {"stage_patch " + url, "kill_app 42", "recover", "install_staged 42", "recover", "relaunch"},
       0,
       "=== 종료 (패치성공=True, 상태=ok, 재실행=True) ===",
       "",
       {0.8, 1.0}},
      {"stage first: the swap deferred",
       "--stage-first",
       [&] { install_step = [] { return PatchOutcome::kDeferred; }; },
       {"stage_patch " + url, "kill_app 42", "recover", "install_staged 42", "recover", "relaunch"},
       1,
       "=== 종료 (패치성공=False, 상태=deferred, 재실행=True) ===",
       "\n앱 폴더가 사용 중이라 지금은 바꾸지 못했습니다.\n받아 둔 업데이트는 프로그램을 다음에 "
       "켤 때 자동으로 적용됩니다.\n프로그램을 완전히 닫았다가 다시 실행해 주세요.\n\n(이 창은 "
       "12초 뒤 자동으로 닫힙니다)\n",
       {0.8, 1.0, 12}},
      {"stage first: the swap failed, the old app started again",
       "--stage-first",
       [&] {
         // The swap throws after the app was ended, so the run still repairs and relaunches the
         // app as it stands.
         install_step = []() -> PatchOutcome { throw damsul::GeneralError("교체 후 main 없음"); };
       },
       {"stage_patch " + url, "kill_app 42", "recover", "install_staged 42", "recover", "relaunch"},
       1,
       "=== 종료 (패치성공=False, 상태=fail, 재실행=True) ===",
       failure_report,
       {0.8, 1.0, 15}},
      {"stage first: the staging failed, the running app is left alone",
       "--stage-first",
       [&] { stage_step = fails; },
       {"stage_patch " + url},
       1,
       "=== 종료 (패치성공=False, 상태=fail, 재실행=True) ===",
       failure_report,
       {15}},
      {"stage first: the staging failed and the app had been closed: it is started",
       "--stage-first",
       [&] {
         stage_step = fails;
         // app_up false models an app closed while staging ran. app_running is false, so the
         // untouched path starts it, and the summary reads 재실행=True, as it does when the app
         // simply kept running.
         app_up = false;
       },
       {"stage_patch " + url, "relaunch"},
       1,
       "=== 종료 (패치성공=False, 상태=fail, 재실행=True) ===",
       failure_report,
       {15}},
      {"stage only: staged for the next start, nothing ended or started",
       "--stage-only",
       [] {},
       {"recover", "stage_patch " + url, "keep_for_next_start"},
       0,
       "=== 종료 (패치성공=False, 상태=staged, 재실행=False) ===",
       "\n업데이트를 받아 두었습니다. 프로그램을 다음에 켤 때 자동으로 적용됩니다.\n",
       {}},
      {"stage only: the download failed",
       "--stage-only",
       [&] { stage_step = fails; },
       {"recover", "stage_patch " + url},
       1,
       "=== 종료 (패치성공=False, 상태=fail, 재실행=False) ===",
       failure_report,
       {15}},
      {"stage only: the staging's rename failed",
       "--stage-only",
       [&] { keep_step = fails; },
       {"recover", "stage_patch " + url, "keep_for_next_start"},
       1,
       "=== 종료 (패치성공=False, 상태=fail, 재실행=False) ===",
       failure_report,
       {15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case();
    // Each case starts with the app up and every staging stub succeeding; arrange then changes
    // only what the case is about.
    app_up = true;
    stage_step = [] {};
    install_step = [] { return PatchOutcome::kOk; };
    keep_step = [] {};
    c.arrange();
    std::vector<std::string> args = standard_args(tree.root());
    args.push_back(c.order);

    // With --stage-only, status 0 follows the staged outcome, even though the summary logs
    // 패치성공=False and 재실행=False.
    EXPECT_EQ(run_main(args), c.status);

    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(log_lines().back(), c.summary);
    expect_report_after(c.summary, c.report);
    EXPECT_EQ(sleeper.waits, c.waits);
  }
}

// The last resort starts no app beside a running one: with --stage-only, or with
// --stage-first before the app was ended, the app was never stopped.
TEST_F(DriverTest, LastResortStartsTheAppOnlyWhenItIsDown) {
  const struct {
    const char* name;
    const char* order;
    bool app_up_at_the_error;
    std::vector<std::string> calls;
  } cases[] = {
      {"stage only, the app runs", "--stage-only", true, {"recover", "recover"}},
      {"stage only, the app had been closed",
       "--stage-only",
       false,
       {"recover", "recover", "relaunch"}},
      {"stage first, ended for the swap",
       "--stage-first",
       false,
       {"stage_patch https://example.invalid/p.zip", "kill_app 42", "recover", "recover",
        "relaunch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case();
    // With --stage-only the app was never ended, so the last resort starts one only when
    // app_running reports none. With --stage-first the run had ended the app, so it is started.
    app_up = c.app_up_at_the_error;
    bool thrown = false;
    // Throws only on the first call. The order's first recover fails, and the last resort's own
    // recover succeeds.
    recover_step = [&thrown] {
      if (!std::exchange(thrown, true)) throw damsul::GeneralError("unexpected");
    };
    std::vector<std::string> args = standard_args(tree.root());
    args.push_back(c.order);
    EXPECT_EQ(run_main(args), 1);
    EXPECT_EQ(calls, c.calls);
    // The first recover threw before any summary, so the last resort's error line directly follows
    // the start line.
    EXPECT_EQ(log_lines().at(1), "예상하지 못한 오류: Error: unexpected");
  }
  recover_step = nullptr;
}

TEST_F(DriverTest, CommandLineTable) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string logged;  // the argument list of the error line; empty: none
    std::string url;     // the address the patch got; empty: no patch
  } cases[] = {
      {"no arguments", {}, 2, "[]", ""},
      {"pid with letters", {"--url", "u", "--pid", "12a"}, 2, "['--url', 'u', '--pid', '12a']", ""},
      {"unknown option", {"--url", "u", "--force", "1"}, 2, "['--url', 'u', '--force', '1']", ""},
      {"stray argument", {"--url", "u", "extra"}, 2, "['--url', 'u', 'extra']", ""},
      {"option without value", {"--url"}, 2, "['--url']", ""},
      {"backslashes doubled", {"--root", "C:\\Damsul\\"}, 2, "['--root', 'C:\\\\Damsul\\\\']", ""},
      {"prefix", {"--u=x"}, 0, "", "x"},
      {"later url wins", {"--url", "a", "--url", "b"}, 0, "", "b"},
      {"version is an ordinary value", {"--version", "9.9", "--url=u"}, 0, "", "u"},
      {"version needs its value",
       {"--url", "u", "--version"},
       2,
       "['--url', 'u', '--version']",
       ""},
      {"help", {"-h"}, 0, "", ""},
      {"help, long form, before everything else", {"--help", "--url", "u"}, 0, "", ""},
      {"stage first is a flag", {"--stage-first", "--url", "u"}, 0, "", "u"},
      {"a flag takes no value",
       {"--url", "u", "--stage-only=1"},
       2,
       "['--url', 'u', '--stage-only=1']",
       ""},
      {"the orders exclude each other",
       {"--url", "u", "--stage-first", "--stage-only"},
       2,
       "['--url', 'u', '--stage-first', '--stage-only']",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(_log_path(tree.root()));
    console.text.clear();
    errors.text.clear();
    sleeper.waits.clear();
    calls.clear();

    EXPECT_EQ(run_main(c.args), c.status);

    // Status 2 is an argument error. The usage goes to stderr, one line listing the arguments goes
    // to the executable folder's log, and a 5 s wait follows; no step runs.
    if (c.status == 2) {
      EXPECT_EQ(log_lines(), (std::vector<std::string>{"인자 오류로 시작하지 못함: " + c.logged}));
      EXPECT_EQ(errors.text.rfind("usage: DamsulUpdater.exe [-h] --url URL", 0), 0u) << errors.text;
      EXPECT_NE(errors.text.find("\nDamsulUpdater.exe: error: "), std::string::npos);
      EXPECT_EQ(sleeper.waits, (std::vector<double>{5}));
      EXPECT_TRUE(calls.empty());
    } else if (c.url.empty()) {
      // Help writes only help_text and creates no log file. It lists each option and makes no call
      // and no wait.
      EXPECT_FALSE(fs::exists(_log_path(tree.root())));
      EXPECT_EQ(console.text, help_text());
      EXPECT_EQ(console.text.rfind("사용법: DamsulUpdater.exe [-h] --url URL", 0), 0u);
      for (const char* option : {"--version", "--pid", "--root", "--stage-first", "--stage-only"}) {
        EXPECT_NE(console.text.find(std::string("\n  ") + option), std::string::npos) << option;
      }
      EXPECT_TRUE(calls.empty());
      EXPECT_TRUE(sleeper.waits.empty());
    } else {
      // Success cases only check that the patch got the url parsed from the arguments, through
      // whichever step the order uses. --u=x counts as --url, and a later --url replaces an
      // earlier one.
      const auto patched_from = [&](const std::string& step) {
        return std::find(calls.begin(), calls.end(), step + " " + c.url) != calls.end();
      };
      EXPECT_TRUE(patched_from("apply_patch") || patched_from("stage_patch"));
    }
  }
}

TEST_F(DriverTest, EmptyRootMeansTheExecutablesFolderAndRelativeRootsTheTemporaryFolder) {
  // --root= gives an empty root, which falls back to the executable's folder set in the fixture,
  // tree.root().
  run_main({"--url", "u", "--root="});
  EXPECT_EQ(log_lines().front(), "=== DamsulUpdater 시작 v root=" + tree.root().string() + " ===");

  // A relative root is resolved after main moved the working folder to the temporary folder. rel
  // therefore needs its _internal there, and the log lands in rel/_internal.
  fs::create_directories(temp_dir / "rel" / "_internal");
  run_main({"--url", "u", "--root", "rel"});
  // Compared with canonical(temp_dir) because current_path returns an absolute, resolved path.
  EXPECT_EQ(fs::current_path(), fs::canonical(temp_dir));
  const std::string log = read_file(temp_dir / "rel" / "_internal" / "_updater.log");
  // The start line logs the root as given, rel, not the resolved path.
  EXPECT_NE(log.find("=== DamsulUpdater 시작 v root=rel ==="), std::string::npos) << log;
}

}  // namespace
// The build's version touches nothing, whatever else is given (its --version is
// the patch's version).
TEST_F(DriverTest, TheBuildVersionIsPrintedAndNothingElseHappens) {
  // The second list also carries a patch --version with its value. --build-version still wins, so
  // nothing is logged, no step is called and only the build version is printed.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--build-version"},
        std::vector<std::string>{"--url", "u", "--version", "2.0", "--build-version"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    console.text.clear();
    EXPECT_EQ(run_main(args), 0);
    EXPECT_EQ(console.text, std::string(damsul::build_version()) + "\n");
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(fs::exists(_log_path(tree.root())));
  }
}

}  // namespace updater
