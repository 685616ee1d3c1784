/*
 * Tests relaunch against fake processes and a recording sleeper, so each test checks the exact
 * waits, process actions and logged lines. An attempt starts the app directly, falling back to the
 * shell when that fails. It then polls every 0.3 s, up to 20 times, for the app's process, takes a
 * second look 1.5 s after the app is seen, and pauses 1.0 s before the next attempt when the app
 * is not confirmed. With no tries argument, three attempts are made before the final warning.
 */
#include "updater/relaunch.h"

#include <gtest/gtest.h>

#include "common/text/utf8.h"
#include "updater/fake_processes.h"
#include "updater/test_fixture.h"

namespace updater {
namespace {

using ::updater::testing::FakeProcesses;

// The line logged once the second look still finds the app.
const char* const kConfirmed = "재실행 확인 — 앱 기동됨";
// Logged once every attempt has failed; with zero tries it is the only line.
const char* const kFinal = "경고: 재실행 최종 실패 — 사용자 수동 실행 필요";

// The per-attempt line for a direct start; the attempt number is counted from 1.
std::string spawned(int attempt) {
  return "재실행 요청 — 프로세스 직접 생성 (시도 " + std::to_string(attempt) + ")";
}

/// One attempt's waits: `polls` unseen polls, then the second look or not, then
/// the pause when unconfirmed.
Waits attempt_waits(int polls, bool seen, bool confirmed) {
  // One 0.3 s wait per unseen poll. For example, attempt_waits(0, true, false) gives {1.5, 1.0}:
  // the app is seen at the first poll, then missing at the second look, then the pause.
  Waits waits(static_cast<std::size_t>(polls), 0.3);
  if (seen) waits.push_back(1.5);
  if (!confirmed) waits.push_back(1.0);
  return waits;
}

// Each test starts with one process named for the updater, so the app's process must be told apart
// from it by name.
class RelaunchTest : public testing::UpdaterTest {
 protected:
  RelaunchTest() {
    // Routes process spawns, shell opens and scans through the fake, which records them in
    // actions.
    os().processes = &processes;
    processes.add(1000, 1, "damsulupdater.exe");
  }

  void app_starts() {
    // Every start, whether spawned or shell-opened, makes the app's process (pid 500) appear at
    // once.
    processes.on_start = [this] { processes.add(500, 1, "damsulstudio.exe"); };
  }
  std::string exe() const { return (tree.root() / "DamsulStudio.exe").string(); }

  FakeProcesses processes;
};

TEST_F(RelaunchTest, MissingExecutableEndsAtOnce) {
  // The executable is missing, so nothing is spawned and nothing is waited for.
  EXPECT_FALSE(relaunch(tree.root()));
  EXPECT_EQ(logged(), (Lines{"재실행 실패: 실행 파일 없음 " + damsul::path_to_utf8(exe())}));
  EXPECT_TRUE(processes.actions.empty());
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST_F(RelaunchTest, StartedAppIsConfirmedBySecondLook) {
  tree.file("DamsulStudio.exe");
  // The app shows at the fourth poll.
  processes.on_start = [this] {
    // The hook is set only once the app is started, so the sleep indexes it sees begin at the
    // first poll's wait.
    sleeper.on_sleep = [this](std::size_t index) {
      // Index 2 is the third 0.3 s wait, so polls one to three miss the app and the fourth finds
      // it.
      if (index == 2) processes.add(500, 1, "damsulstudio.exe");
    };
  };
  EXPECT_TRUE(relaunch(tree.root()));
  EXPECT_EQ(processes.actions, (Lines{"spawn " + exe() + " in " + tree.root().string()}));
  EXPECT_EQ(sleeper.waits, (Waits{0.3, 0.3, 0.3, 1.5}));
  EXPECT_EQ(logged(), (Lines{spawned(1), kConfirmed}));
}

TEST_F(RelaunchTest, SurvivingAppIsSeenAtTheFirstPoll) {
  tree.file("DamsulStudio.exe");
  // An app already running before relaunch counts at the first poll, with no 0.3 s wait.
  processes.add(400, 1, "damsulstudio.exe");
  EXPECT_TRUE(relaunch(tree.root()));
  EXPECT_EQ(sleeper.waits, (Waits{1.5}));
  EXPECT_EQ(logged(), (Lines{spawned(1), kConfirmed}));
}

TEST_F(RelaunchTest, AppThatVanishesIsStartedAgainUntilTriesRunOut) {
  tree.file("DamsulStudio.exe");
  app_starts();
  // Every sleep removes the app, so it is seen at the first poll but gone at the 1.5 s look; each
  // attempt logs the vanish line.
  sleeper.on_sleep = [this](std::size_t) { processes.remove(500); };  // gone at the second look
  EXPECT_FALSE(relaunch(tree.root()));
  Lines expected;
  Waits waits;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    expected.push_back(spawned(attempt));
    expected.push_back("앱이 뜨자마자 종료됨 (시도 " + std::to_string(attempt) + ")");
    const Waits once = attempt_waits(0, true, false);
    waits.insert(waits.end(), once.begin(), once.end());
  }
  expected.push_back(kFinal);
  EXPECT_EQ(logged(), expected);
  EXPECT_EQ(sleeper.waits, waits);
  EXPECT_EQ(processes.actions.size(), 3u);
}

TEST_F(RelaunchTest, AppNeverSeenWaitsTwentyPollsAndThePausePerAttempt) {
  tree.file("DamsulStudio.exe");
  // Two tries, each ending after 20 unseen polls and the 1.0 s pause: 42 waits in all.
  EXPECT_FALSE(relaunch(tree.root(), 2));
  Waits waits = attempt_waits(20, false, false);
  const Waits again = waits;
  waits.insert(waits.end(), again.begin(), again.end());
  EXPECT_EQ(sleeper.waits, waits);
  EXPECT_EQ(logged(), (Lines{spawned(1), "재실행 후 앱 미확인 (시도 1)", spawned(2),
                             "재실행 후 앱 미확인 (시도 2)", kFinal}));
}

TEST_F(RelaunchTest, NoTriesStartsNothing) {
  tree.file("DamsulStudio.exe");
  // Zero tries skips the loop but still logs the final warning.
  EXPECT_FALSE(relaunch(tree.root(), 0));
  EXPECT_EQ(logged(), (Lines{kFinal}));
  EXPECT_TRUE(processes.actions.empty());
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST_F(RelaunchTest, ShellOpensTheAppWhenCreationFails) {
  tree.file("DamsulStudio.exe");
  app_starts();
  processes.spawn_fails = true;
  EXPECT_TRUE(relaunch(tree.root()));
  EXPECT_EQ(processes.actions,
            (Lines{"spawn " + exe() + " in " + tree.root().string(), "shell open " + exe()}));
  const Lines log = logged();
  ASSERT_EQ(log.size(), 3u);
  // rfind(prefix, 0) == 0 is a starts-with check; the rest of the system message is not pinned.
  EXPECT_EQ(log[0].rfind("프로세스 직접 생성 실패 (시도 1): OSError: posix_spawn failed: ", 0), 0u)
      << log[0];
  EXPECT_EQ(log[1], "재실행 요청 — 셸 열기 (시도 1)");
  EXPECT_EQ(log[2], kConfirmed);
  // Only the 1.5 s look, because the app is seen at the first poll after the shell open.
  EXPECT_EQ(sleeper.waits, (Waits{1.5}));
}

TEST_F(RelaunchTest, BothStartsFailingPauseAndTryAgain) {
  tree.file("DamsulStudio.exe");
  processes.spawn_fails = true;
  processes.shell_open_fails = true;
  EXPECT_FALSE(relaunch(tree.root()));
  const Lines log = logged();
  ASSERT_EQ(log.size(), 7u);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string tag = "(시도 " + std::to_string(attempt) + "): OSError: ";
    // Each attempt logs two lines, so attempt n owns indexes 2n-2 and 2n-1; attempt 3 takes 4 and
    // 5, leaving 6 for the final line.
    EXPECT_EQ(log[2 * attempt - 2].rfind("프로세스 직접 생성 실패 " + tag, 0), 0u);
    EXPECT_EQ(log[2 * attempt - 1].rfind("셸 열기도 실패 " + tag, 0), 0u);
  }
  EXPECT_EQ(log[6], kFinal);
  // With no start succeeding there is nothing to poll, only the pause per attempt.
  EXPECT_EQ(sleeper.waits, (Waits{1.0, 1.0, 1.0}));
  // No process scan is made when neither start succeeded.
  EXPECT_EQ(processes.snapshots_taken, 0);
}

}  // namespace
}  // namespace updater
