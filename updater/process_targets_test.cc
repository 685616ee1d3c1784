/*
 * Checks _targets against hand-built snapshots, each record given as id, parent id and image name,
 * with the own id fixed at 100 in the table-driven test. Start times come either from start_times,
 * a lookup backed by a map, or from a counting lambda that also checks each id is asked only once.
 * One test builds a large tree listed children first and checks that the result has no duplicates,
 * covers every record and puts each non-app process after its parent. Platform-specific cases pin
 * down how ids 0, 1 and 4 are treated.
 */
#include "updater/process_targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace updater {
namespace {

using Pids = std::vector<std::uint32_t>;

// Spelled like APP_IMAGE, so records carrying this name become roots of the walk.
const char* const kApp = "damsulstudio.exe";
const char* const kUpdater = "damsulupdater.exe";

/// Start times by id; ids without an entry cannot be read.
StartTimeLookup start_times(std::map<std::uint32_t, std::uint64_t> known) {
  // The map is captured by copy, so the lookup outlives its argument; an id without an entry
  // yields 0, which _targets reads as an unknown start time that never blocks a link.
  return [known](std::uint32_t pid) {
    const auto it = known.find(pid);
    return it == known.end() ? std::uint64_t{0} : it->second;
  };
}

// Worked case: own 100 sits below updaters 29 down to 20, and the 8 nearest (29 to 22) form the
// own set, so the walk from app 10 reaches 20 and 21, stops at 22, and gives {10, 20, 21}.
TEST(TargetsTest, Snapshots) {
  constexpr std::uint32_t kOwn = 100;
  const struct {
    const char* name;
    ProcessSnapshot snapshot;
    std::uint32_t app_pid;
    // Left empty, every start time reads as 0 and every parent link is followed.
    std::map<std::uint32_t, std::uint64_t> started;
    Pids expected;
  } cases[] = {
      {"usual chain: app, updater parent, updater; the updater's own children spared",
       {{1, 0, "explorer.exe"},
        {10, 1, kApp},
        {11, 10, kUpdater},
        {kOwn, 11, kUpdater},
        {12, 10, "python.exe"},
        {13, 12, "ffmpeg.exe"},
        {101, kOwn, "tasklist.exe"}},
       10,
       {},
       {10, 12, 13}},
      {"only the 8 nearest same-named ancestors are the updater's own",
       {{10, 1, kApp},
        {20, 10, kUpdater},
        {21, 20, kUpdater},
        {22, 21, kUpdater},
        {23, 22, kUpdater},
        {24, 23, kUpdater},
        {25, 24, kUpdater},
        {26, 25, kUpdater},
        {27, 26, kUpdater},
        {28, 27, kUpdater},
        {29, 28, kUpdater},
        {kOwn, 29, kUpdater}},
       10,
       {},
       {10, 20, 21}},
      {"a break in the name ends the climb",
       {{10, 1, kApp},
        {20, 10, kUpdater},
        {21, 20, "cmd.exe"},
        {22, 21, kUpdater},
        {kOwn, 22, kUpdater}},
       10,
       {},
       {10, 20, 21}},
      {"updater named like the app: only itself is spared, other app processes are roots",
       {{10, 1, kApp}, {50, 10, kApp}, {kOwn, 50, kApp}, {60, kOwn, "ffmpeg.exe"}},
       0,
       {},
       {10, 50}},
      {"an updater-named ancestor that is the given app process is a root",
       {{40, 1, kUpdater}, {50, 40, kUpdater}, {kOwn, 50, kUpdater}, {51, 50, "python.exe"}},
       50,
       {},
       {50, 51}},
      {"an app process started by another app process is listed once",
       {{10, 1, kApp}, {11, 10, kApp}, {12, 11, "ffmpeg.exe"}},
       10,
       {},
       {10, 11, 12}},
      {"a child that started before its parent holds a reused parent id",
       {{10, 1, kApp}, {30, 10, "notepad.exe"}, {31, 30, "python.exe"}},
       10,
       {{10, 500}, {30, 400}, {31, 600}},
       {10}},
      {"equal start times are followed",
       {{10, 1, kApp}, {30, 10, "python.exe"}},
       10,
       {{10, 500}, {30, 500}},
       {10, 30}},
      {"an unreadable parent start time is followed",
       {{10, 1, kApp}, {30, 10, "python.exe"}},
       10,
       {{30, 400}},
       {10, 30}},
      {"an unreadable child start time is followed",
       {{10, 1, kApp}, {30, 10, "python.exe"}},
       10,
       {{10, 500}},
       {10, 30}},
      {"app id 0 adds no root", {{0, 0, "[system process]"}, {10, 1, "python.exe"}}, 0, {}, {}},
      {"an app id without a record adds no root", {{10, 1, "python.exe"}}, 77, {}, {}},
      {"an app id with a record is a root whatever its name",
       {{77, 1, "python.exe"}, {78, 77, "ffmpeg.exe"}},
       77,
       {},
       {77, 78}},
#ifdef _WIN32
      {"Windows: the idle and System processes (0 and 4) are never ended, nor walked below",
       {{0, 0, "[system process]"}, {4, 0, "system"}, {10, 4, kApp}, {11, 4, "smss.exe"}},
       4,
       {},
       {10}},
#else
      // A container may give any id to the app: 4 is an id like any other.
      {"POSIX: an app at id 4 is ended like any other",
       {{4, 1, kApp}, {5, 4, "python.exe"}},
       0,
       {},
       {4, 5}},
      {"POSIX: an app that is the first process of a container is ended",
       {{1, 0, kApp}, {7, 1, "python.exe"}},
       0,
       {},
       {1, 7}},
#endif
  };
  for (const auto& c : cases) {
    // Tags any failure with the case's name, since all cases share one loop.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_targets(c.snapshot, c.app_pid, kOwn, start_times(c.started)), c.expected);
  }
}

TEST(TargetsTest, EveryParentComesBeforeItsChildren) {
  // A wide and deep app tree listed children first, as ids wrap around.
  ProcessSnapshot snapshot;
  for (std::uint32_t pid = 2000; pid > 10; --pid) {
    // Every parent id is lower than its child: ids 11 to 20 hang under 10, and 2000 hangs under 10
    // + 1990 / 3 = 673, so the descending loop lists each child before its parent.
    const std::uint32_t parent = pid <= 20 ? 10 : 10 + (pid - 10) / 3;
    snapshot.push_back({pid, parent, pid % 7 == 0 ? kApp : "worker.exe"});
  }
  snapshot.push_back({10, 1, kApp});
  // Own id 5000 is absent, so nothing is spared; with app_pid 0 the roots are 10 and every id
  // divisible by 7, all of them app-named.
  const Pids targets = _targets(snapshot, 0, 5000, start_times({}));

  std::unordered_map<std::uint32_t, std::size_t> position;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // emplace fails on a repeated id, as would happen if an app-named process were listed both as
    // a root and as a child.
    ASSERT_TRUE(position.emplace(targets[i], i).second) << "listed twice: " << targets[i];
  }
  // No duplicates plus an equal size means every record in the snapshot was listed.
  EXPECT_EQ(targets.size(), snapshot.size());
  for (const auto& record : snapshot) {
    const auto parent = position.find(record.parent_pid);
    // Root 10's parent 1 is not a target, so there is nothing to order it after.
    if (parent == position.end()) continue;
    // An app-named process is a root and may come first; everything else follows its parent.
    if (record.image_name != kApp) {
      EXPECT_LT(parent->second, position.at(record.pid));
    }
  }
}

TEST(TargetsTest, AsksEachStartTimeOnce) {
  const ProcessSnapshot snapshot = {
      {10, 1, kApp}, {11, 10, "a.exe"}, {12, 10, "b.exe"}, {13, 11, "c.exe"}, {14, 11, kApp}};
  std::map<std::uint32_t, int> asked;
  const auto counting = [&asked](std::uint32_t pid) {
    ++asked[pid];
    // Each child's start time exceeds its parent's, so every link is followed.
    return std::uint64_t{100} + pid;
  };
  // Children are pushed in list order, so the last listed is walked first.
  EXPECT_EQ(_targets(snapshot, 10, 100, counting), (Pids{10, 12, 11, 14, 13}));
  for (const auto& [pid, times] : asked) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(times, 1);
  }
  // Five distinct ids, each asked once, so every id in the snapshot was looked up, root 10
  // included; the walk runs 10, 12, then 11 and its children 14 and 13, with app-named 14 listed
  // once.
  EXPECT_EQ(asked.size(), 5u);
}

#ifndef _WIN32
// The system's first process, by what it is (no parent, not the app): an app id
// naming it must never end every process of the machine.
TEST(TargetsTest, TheSystemsFirstProcessIsNeverATarget) {
  const ProcessSnapshot snapshot = {{1, 0, "systemd"}, {2, 1, "sshd"}, {100, 2, kUpdater}};
  // The app id names a parentless process that is not the app, and neither it nor its child 2 nor
  // the updater below comes back.
  EXPECT_EQ(_targets(snapshot, 1, 100, start_times({})), Pids{});
}
#endif

}  // namespace
}  // namespace updater
