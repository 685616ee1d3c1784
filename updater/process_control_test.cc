/*
 * Tests `kill_app`, its tool fallback and the two liveness tests against FakeProcesses, which
 * records direct terminations and tool runs in `actions` in call order. The Windows tools are in
 * force for the user `PC\anna`; one test repeats a case with the POSIX tools. Sleeps are recorded
 * rather than taken, so the count and length of each wait is checked exactly. `logged()` reads
 * back the lines logged under the tree.
 */
#include "updater/process_control.h"

#include <gtest/gtest.h>

#include "updater/fake_processes.h"
#include "updater/test_fixture.h"
#include "updater/tool_recordings.h"

namespace updater {
namespace {

using ::updater::testing::FakeProcesses;
using ::updater::testing::kTasklistCsvPid123;
using ::updater::testing::kTasklistNoMatch;
using ::updater::testing::kTasklistTwoApps;
using ::updater::testing::kTasklistUpperCaseApp;

// These are lower-case, as the snapshot holds image names; the tool command lines show
// `DamsulStudio.exe`.
const char* const kApp = "damsulstudio.exe";
const char* const kUpdater = "damsulupdater.exe";
const char* const kListingFailed = "프로세스 목록을 읽지 못함 — 예비 방식으로 종료";
const char* const kGone = "앱 종료 확인";
const char* const kStillThere = "경고: 앱이 아직 남아 있음 (교체를 계속 시도)";
const char* const kParentSurvived = "경고: 앱(부모)이 끝나지 않음 — 자식 포함 종료를 건너뜀";
// The filter that keeps the tools to the test's user, as the tool runs show it.
const std::string kForTheUser = " /FI \"USERNAME eq PC\\anna\"";

// A list of `count` waits of `seconds` each.
Waits waits_of(int count, double seconds) {
  return Waits(static_cast<std::size_t>(count), seconds);
}

class ProcessControlTest : public testing::UpdaterTest {
 protected:
  ProcessControlTest() {
    os().processes = &processes;
    os().tools = &windows_tools;
  }

  /// The app's usual tree: app 10 started the updater's parent 11, which started
  /// this updater (1000); the app also runs python 12, which runs ffmpeg 13.
  void usual_tree() {
    processes.add(1, 0, "explorer.exe");
    processes.add(10, 1, kApp);
    // Updater 11 is below the app and carries the updater's name, so the walk up from 1000 takes
    // it into the own set and stops at app 10. Tasklist 1001 sits below the updater and no app
    // root leads to it.
    processes.add(11, 10, kUpdater);
    processes.add(1000, 11, kUpdater);
    processes.add(12, 10, "python.exe");
    processes.add(13, 12, "ffmpeg.exe");
    processes.add(1001, 1000, "tasklist.exe");
  }

  FakeProcesses processes;
  const WindowsTools windows_tools{"PC\\anna"};
  const PosixTools posix_tools{"1000"};
};

TEST_F(ProcessControlTest, EndsTheAppTreeParentFirstAndSparesTheUpdaterChain) {
  tree.folder("_internal");
  usual_tree();
  EXPECT_TRUE(kill_app(tree.root(), 10));
  // The walk is depth first from app 10, parent before child. Process 11 is spared as part of the
  // own set.
  EXPECT_EQ(processes.actions, (Lines{"terminate 10", "terminate 12", "terminate 13"}));
  EXPECT_EQ(logged(), (Lines{kGone}));
  // There is one wait: the first pass ends the three processes and the second finds no target.
  EXPECT_EQ(sleeper.waits, (Waits{0.3}));
  // The log line is the fixture clock's time, two spaces and the text, ending in CRLF.
  EXPECT_EQ(damsul::testing::read_file(_log_path(tree.root())), "14:03:05  앱 종료 확인\r\n");
}

// Another user's app (and an app's child of another user) is neither ended, nor
// waited for, nor taken for this user's running app; the walk from the given app
// is otherwise the same.
TEST_F(ProcessControlTest, AnotherUsersProcessesAreNeverTouchedNorCounted) {
  tree.folder("_internal");
  usual_tree();
  // `_snapshot` drops processes of other users, so child 14 is never reached from app 10 and
  // foreign app 20 is never a root.
  processes.add_foreign(20, 1, kApp);  // another user's app, maybe unkillable
  processes.add_foreign(21, 20, "python.exe");
  processes.add_foreign(14, 10, "helper.exe");  // started by our app as another user
  processes.unkillable = {20, 21, 14};
  EXPECT_TRUE(kill_app(tree.root(), 10));
  EXPECT_EQ(processes.actions, (Lines{"terminate 10", "terminate 12", "terminate 13"}));
  EXPECT_EQ(logged(), (Lines{kGone}));
  EXPECT_EQ(sleeper.waits, (Waits{0.3}));

  // Only the foreign app is left: nothing of this user runs, so nothing confirms
  // a relaunch and no pid of theirs is waited for.
  EXPECT_FALSE(_is_running());
  EXPECT_FALSE(_pid_alive(20));
}

TEST_F(ProcessControlTest, NoAppProcessIsConfirmedInTheFirstPass) {
  processes.add(1, 0, "explorer.exe");
  processes.add(1000, 1, kUpdater);
  // With id 0 there is no given app and no process carries the app name, so the first pass
  // confirms the app gone without a sleep.
  EXPECT_TRUE(kill_app(tree.root(), 0));
  EXPECT_TRUE(processes.actions.empty());
  EXPECT_EQ(logged(), (Lines{kGone}));
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST_F(ProcessControlTest, SurvivorIsHandedToTheToolInEachOfFiftyPasses) {
  const struct {
    const SystemTools& tools;
    const char* tool_run;
  } cases[] = {{windows_tools, "run taskkill /F /PID 10"}, {posix_tools, "run kill -KILL 10"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool_run);
    os().tools = &c.tools;
    processes.actions.clear();
    sleeper.waits.clear();
    console.text.clear();
    processes.table.clear();
    processes.add(10, 1, kApp);
    processes.add(1000, 10, kUpdater);
    // Direct termination of 10 fails, so `_terminate` hands it to the ending tool, and 10 stays
    // listed. The same two actions repeat in each of the 50 passes.
    processes.unkillable = {10};

    EXPECT_FALSE(kill_app(tree.root(), 10));

    Lines expected;
    for (int pass = 0; pass < 50; ++pass) {
      expected.push_back("terminate 10");
      expected.push_back(c.tool_run);
    }
    EXPECT_EQ(processes.actions, expected);
    // Every pass ends in a sleep, the last one too, so 50 waits of 0.3 s.
    EXPECT_EQ(sleeper.waits, waits_of(50, 0.3));
    EXPECT_EQ(logged(), (Lines{kStillThere}));
  }
}

TEST_F(ProcessControlTest, DescendantThatOutlivesItsAppIsOutOfReach) {
  // Once its app ancestor is gone, nothing leads to python 12 any more.
  processes.add(10, 1, kApp);
  processes.add(12, 10, "python.exe");
  // In pass one, 10 ends and 12 needs the tool, which leaves 12 running. In pass two, 12 carries
  // no app name and no app parent is left, so it is no root and the pass confirms the app gone.
  processes.unkillable = {12};
  EXPECT_TRUE(kill_app(tree.root(), 0));
  EXPECT_EQ(processes.actions, (Lines{"terminate 10", "terminate 12", "run taskkill /F /PID 12"}));
  EXPECT_EQ(processes.table.size(), 1u);
  EXPECT_EQ(logged(), (Lines{kGone}));
}

TEST_F(ProcessControlTest, UnreadableListFallsBackOnceThenAsksTheListingTool) {
  const struct {
    const char* name;
    const char* listing;
    bool result;
    Lines log;
    int listings;
  } cases[] = {
      {"app still listed", kTasklistTwoApps, false, {kListingFailed, kStillThere}, 50},
      {"app no longer listed", kTasklistNoMatch, true, {kListingFailed, kGone}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processes.actions.clear();
    sleeper.waits.clear();
    console.text.clear();
    processes.unreadable = true;
    // Only `tasklist` answers with the case's listing; every other tool prints nothing.
    processes.tool = [&c](const Command& command) {
      return damsul::ToolRun{0, command[0] == "tasklist" ? c.listing : ""};
    };

    EXPECT_EQ(kill_app(tree.root(), 0), c.result);

    // With id 0, the fallback skips the per-id end and runs the tree-wide end by image name with
    // /T. Each pass then asks the listing tool, so "still listed" gives 50 listings and 50 waits.
    // "No longer listed" gives 1 listing and no wait.
    Lines expected{"run taskkill /F /T /IM DamsulStudio.exe" + kForTheUser};
    for (int i = 0; i < c.listings; ++i) {
      expected.push_back("run tasklist /FI \"IMAGENAME eq DamsulStudio.exe\"" + kForTheUser);
    }
    EXPECT_EQ(processes.actions, expected);
    EXPECT_EQ(sleeper.waits, waits_of(c.listings - (c.result ? 1 : 0), 0.3));
    EXPECT_EQ(logged(), c.log);
  }
}

TEST_F(ProcessControlTest, ListReadableAgainAfterTheFallbackEndsTheRest) {
  usual_tree();
  processes.unreadable = true;
  processes.tool = [this](const Command& command) {
    // The first tool run is the fallback's taskkill; after it the snapshot is readable, so the
    // passes end targets directly and `tasklist` never runs.
    processes.unreadable = false;  // the list comes back after the first tool run
    return damsul::ToolRun{0, command[0] == "tasklist" ? kTasklistNoMatch : ""};
  };
  EXPECT_TRUE(kill_app(tree.root(), 0));
  EXPECT_EQ(processes.actions, (Lines{"run taskkill /F /T /IM DamsulStudio.exe" + kForTheUser,
                                      "terminate 10", "terminate 12", "terminate 13"}));
  EXPECT_EQ(logged(), (Lines{kListingFailed, kGone}));
}

TEST_F(ProcessControlTest, EndingToolThatCannotStartLeavesKillAppBeforeItsPasses) {
  processes.unreadable = true;
  processes.tool = [](const Command& command) -> damsul::ToolRun {
    throw damsul::OsError::from_errno("posix_spawn", ENOENT, {command[0]});
  };
  // The fallback's ending tool throws, and `kill_app` lets the OsError rise before any pass. So
  // only the first snapshot is taken, with no sleep.
  EXPECT_THROW(kill_app(tree.root(), 0), damsul::OsError);
  EXPECT_EQ(processes.snapshots_taken, 1);
  EXPECT_TRUE(sleeper.waits.empty());
  EXPECT_EQ(logged(), (Lines{kListingFailed}));
}

// The app process 123 ends by itself after some liveness checks, or when the tool
// ends it by id, or never; the tools report it as tasklist would.
TEST_F(ProcessControlTest, FallbackEndsTheAppProcessBeforeTheTreeWideEnd) {
  constexpr int kNever = 1000;
  const struct {
    const char* name;
    std::uint32_t pid;
    int alive_for_checks;
    bool ends_by_tool;
    int checks;
    Lines ends;
    Waits waits;
    Lines log;
  } cases[] = {
      {"no app process id",
       0,
       kNever,
       false,
       0,
       {"taskkill /F /T /IM DamsulStudio.exe" + kForTheUser},
       {},
       {}},
      {"app ends by itself",
       123,
       2,
       false,
       5,
       {"taskkill /F /T /IM DamsulStudio.exe" + kForTheUser},
       waits_of(2, 0.3),
       {}},
      {"app ends by the tool",
       123,
       kNever,
       true,
       13,
       {"taskkill /F /PID 123", "taskkill /F /T /IM DamsulStudio.exe" + kForTheUser},
       waits_of(10, 0.3),
       {}},
      {"app survives",
       123,
       kNever,
       false,
       22,
       {"taskkill /F /PID 123", "taskkill /F /IM DamsulStudio.exe" + kForTheUser},
       waits_of(20, 0.3),
       {kParentSurvived}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processes.actions.clear();
    sleeper.waits.clear();
    console.text.clear();
    processes.unreadable = true;
    int checks = 0;
    bool ended = false;
    processes.tool = [&](const Command& command) {
      // In `taskkill /F /PID 123` the third word is `/PID`, so only the per-id end marks 123 as
      // ended.
      if (command[0] == "taskkill" && command[2] == "/PID" && c.ends_by_tool) ended = true;
      if (command[0] != "tasklist") return damsul::ToolRun{};
      ++checks;
      const bool alive = !ended && checks <= c.alive_for_checks;
      return damsul::ToolRun{0, alive ? kTasklistCsvPid123 : kTasklistNoMatch};
    };

    _kill_app_fallback(tree.root(), c.pid);

    Lines ends;
    for (const auto& run : processes.tool_runs()) {
      if (run.starts_with("tasklist")) {
        // Every liveness check asks by id, in CSV without a header line.
        EXPECT_EQ(run, "tasklist /FI \"PID eq 123\"" + kForTheUser + " /FO CSV /NH");
      } else {
        ends.push_back(run);
      }
    }
    EXPECT_EQ(checks, c.checks);
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(sleeper.waits, c.waits);
    EXPECT_EQ(logged(), c.log);
  }
}

TEST_F(ProcessControlTest, LivenessFromTheSnapshotWhenItCanBeRead) {
  processes.add(12, 1, "python.exe");
  // With a readable snapshot, liveness comes from the list alone, and no tool runs.
  EXPECT_TRUE(_pid_alive(12));
  EXPECT_FALSE(_pid_alive(13));
  EXPECT_FALSE(_is_running());
  processes.add(124, 1, kApp);
  EXPECT_TRUE(_is_running());
  EXPECT_TRUE(processes.actions.empty());
}

TEST_F(ProcessControlTest, LivenessFromTheListingToolWithoutSnapshot) {
  processes.unreadable = true;
  const struct {
    const char* name;
    const char* output;
    bool tool_fails;
    bool pid_12_alive;
    bool app_running;
  } cases[] = {
      {"a line for 123", kTasklistCsvPid123, false, false, true},
      {"upper-case image name", kTasklistUpperCaseApp, false, false, true},
      {"no match", kTasklistNoMatch, false, false, false},
      {"tool cannot run", "", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processes.actions.clear();
    processes.tool = [&c](const Command& command) {
      if (c.tool_fails) throw damsul::OsError::from_errno("posix_spawn", ENOENT, {command[0]});
      return damsul::ToolRun{0, c.output};
    };
    EXPECT_EQ(_pid_alive(12), c.pid_12_alive);
    EXPECT_EQ(_is_running(), c.app_running);
    // Each liveness call runs exactly one listing tool, even when it cannot run; then both answer
    // false.
    EXPECT_EQ(processes.tool_runs(),
              (Lines{"tasklist /FI \"PID eq 12\"" + kForTheUser + " /FO CSV /NH",
                     "tasklist /FI \"IMAGENAME eq DamsulStudio.exe\"" + kForTheUser}));
  }
}

TEST_F(ProcessControlTest, TerminateFallsBackToTheToolAndSwallowsItsFailure) {
  processes.add(12, 1, "python.exe");
  // 12 ends directly, so it needs no tool. 13 cannot be ended directly, so the ending tool runs,
  // and the tool's failure is swallowed.
  processes.unkillable = {13};
  processes.tool = [](const Command& command) -> damsul::ToolRun {
    throw damsul::OsError::from_errno("posix_spawn", ENOENT, {command[0]});
  };
  _terminate(12);
  EXPECT_NO_THROW(_terminate(13));
  EXPECT_EQ(processes.actions, (Lines{"terminate 12", "terminate 13", "run taskkill /F /PID 13"}));
}

}  // namespace
}  // namespace updater
