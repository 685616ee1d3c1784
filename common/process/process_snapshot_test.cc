/*
 * Exercises the process snapshot functions against the running test process itself. It looks up
 * its own entry, compares its start time with its parent's, probes an id that no process can hold,
 * and checks the helpers ascii_lower and same_process_user on fixed inputs. current_user is
 * checked against the platform's own account query. On POSIX, when run as root, a forked child
 * that switches to another user id checks the same_user flag. Each test takes its own snapshot, so
 * the tests share no state.
 */
#include "common/process/process_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "common/files/executable_path.h"
#include "common/text/utf8.h"
#ifdef _WIN32
#include "common/windows/windows_api.h"
#endif

namespace damsul {
namespace {

// No system hands out this id: above Linux's pid_max and not a multiple of 4.
constexpr std::uint32_t kUnusedPid = 4'000'000'001u;

// Linear search by pid that returns nullptr when no record has that id; the pointer points into
// `snapshot`, so it is valid only while that vector lives unchanged.
const ProcessRecord* find(const std::vector<ProcessRecord>& snapshot, std::uint32_t pid) {
  const auto it = std::find_if(snapshot.begin(), snapshot.end(),
                               [pid](const ProcessRecord& r) { return r.pid == pid; });
  return it == snapshot.end() ? nullptr : &*it;
}

TEST(ProcessSnapshotTest, ListsThisProcessUnderItsLowerCasedExecutableName) {
  const auto snapshot = process_snapshot();
  const ProcessRecord* self = find(snapshot, current_process_id());
  ASSERT_NE(self, nullptr);
  // The record's name must equal the executable's file name run through the same ascii_lower, so a
  // file "Tool.EXE" must be listed as "tool.exe".
  EXPECT_EQ(self->image_name, ascii_lower(path_to_utf8(executable_path().filename())));
  EXPECT_NE(self->parent_pid, self->pid);
  EXPECT_TRUE(self->same_user);
}

TEST(ProcessSnapshotTest, ParentStartedNoLaterThanThisProcess) {
  const auto snapshot = process_snapshot();
  const ProcessRecord* self = find(snapshot, current_process_id());
  ASSERT_NE(self, nullptr);
  const std::uint64_t own_start = process_start_time(self->pid);
  EXPECT_NE(own_start, 0u);
  const std::uint64_t parent_start = process_start_time(self->parent_pid);
  // The parent may have exited or be unreadable, giving a start time of 0, and then no order can
  // be checked.
  if (parent_start != 0) {
    EXPECT_LE(parent_start, own_start);
  }
}

TEST(ProcessSnapshotTest, UnknownIdIsNeitherRunningNorDated) {
  EXPECT_EQ(find(process_snapshot(), kUnusedPid), nullptr);
  EXPECT_EQ(process_start_time(kUnusedPid), 0u);
  EXPECT_FALSE(process_running(kUnusedPid));
  // The same call on the test's own id must answer true, which shows the false above is not the
  // function failing for every id.
  EXPECT_TRUE(process_running(current_process_id()));
}

TEST(ProcessSnapshotTest, AsciiLowerLeavesOtherBytesAlone) {
  EXPECT_EQ(ascii_lower("DAMSULStudio.EXE"), "damsulstudio.exe");
  // Only ASCII letters change; the leading non-ASCII bytes pass through untouched.
  EXPECT_EQ(ascii_lower("\xC3\x84pfel.EXE"), "\xC3\x84pfel.exe");
}

// A process whose owner cannot be told is never taken for the caller's, not even
// when the caller cannot read its own user either.
TEST(ProcessSnapshotTest, SameUserOnlyWhenBothUsersAreKnownAndEqual) {
  const std::string anna("\x01\x05\x00\x15", 4);  // bytes as a SID holds them
  const std::string other("\x01\x05\x00\x16", 4);
  const struct {
    const char* name;
    std::string own;
    std::string theirs;
    bool same;
  } cases[] = {
      {"the same user", anna, anna, true},     {"another user", anna, other, false},
      {"theirs unreadable", anna, "", false},  {"the caller's own unreadable", "", anna, false},
      {"neither readable", "", "", false},     {"user ids", "1000", "1000", true},
      {"another user id", "1000", "0", false},
  };
  // SCOPED_TRACE labels any failure with the case's name, since all cases share one EXPECT.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_process_user(c.own, c.theirs), c.same);
  }
}

TEST(ProcessSnapshotTest, CurrentUserNamesThisProcesssAccount) {
  const std::string user = current_user();
#ifdef _WIN32
  // DOMAIN\name, as tasklist and taskkill filter by it.
  wchar_t name[257];
  DWORD length = 257;
  ASSERT_TRUE(GetUserNameW(name, &length));
  std::string expected = "\\";
  expected += wide_to_utf8(name);
  // Windows: the result must end in a backslash and this account's name, and being strictly longer
  // shows a non-empty domain part comes before it.
  EXPECT_TRUE(user.ends_with(expected)) << user;
  EXPECT_GT(user.size(), expected.size()) << user;
#else
  // POSIX: the user is the real user id printed in decimal, such as "1000".
  EXPECT_EQ(user, std::to_string(::getuid()));
#endif
}

#ifndef _WIN32
TEST(ProcessSnapshotTest, AnotherUsersProcessIsMarked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is dropped before the user, because after setuid the child may no longer change
    // its group; exit codes 2 and 3 tell which step failed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const char byte = 'y';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the child has switched user and written its byte, so the snapshot below sees it
  // running as the other id; if the child exits early, read returns 0 and the assertion fails.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const auto snapshot = process_snapshot();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The snapshot holds records taken before the kill, so the child's entry can still be checked
  // after the child was reaped.
  const ProcessRecord* other = find(snapshot, static_cast<std::uint32_t>(child));
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->same_user);
}
#endif

}  // namespace
}  // namespace damsul
