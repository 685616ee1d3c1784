/*
 * Runs try_install_lock on real folders. It checks that each install has one holder whatever the
 * spelling of its root, that releasing lets the next taker in, that a lock file which is a link is
 * refused without its target being touched, and, when run as root, that a process under another
 * account cannot take the lock.
 */
#include "common/install/install_lock.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

#include "common/testing/temp_tree.h"

namespace damsul::install {
namespace {

namespace fs = std::filesystem;

TEST(InstallLockTest, OneHolderPerInstall) {
  testing::TempTree tree;
  tree.folder("install/_internal");
  tree.folder("Install/_internal");
  tree.folder("other/_internal");
  NamedLockAttempt first = try_install_lock(tree / "install");
  ASSERT_EQ(first.result, NamedLockResult::kTaken) << first.failure;
  // The test expects a second attempt from this same process to be refused, so no second process
  // is needed here.
  EXPECT_EQ(try_install_lock(tree / "install").result, NamedLockResult::kHeldElsewhere);
  EXPECT_EQ(try_install_lock(tree / "install" / "." / "").result, NamedLockResult::kHeldElsewhere);
  EXPECT_EQ(try_install_lock(tree / "other").result, NamedLockResult::kTaken);
#ifndef _WIN32
  // Another install whose name differs only in letter case is another install.
  EXPECT_EQ(try_install_lock(tree / "Install").result, NamedLockResult::kTaken);
#endif
  first.lock.release();
  EXPECT_EQ(try_install_lock(tree / "install").result, NamedLockResult::kTaken);
}

#ifndef _WIN32
TEST(InstallLockTest, ALockThatCannotBeMadeSaysWhy) {
  testing::TempTree tree;
  tree.folder("install/_internal");
  fs::create_symlink(tree / "elsewhere", tree / "install" / "_internal" / LOCK_FILE);
  const NamedLockAttempt through_a_link = try_install_lock(tree / "install");
  EXPECT_EQ(through_a_link.result, NamedLockResult::kFailed);
  EXPECT_NE(through_a_link.failure.find(LOCK_FILE), std::string::npos);
  // The link points at a path that does not exist, so a followed link would have created it; its
  // absence proves the link was refused.
  EXPECT_FALSE(fs::exists(tree / "elsewhere"));
  // Without _internal there is nowhere to create the lock file, so the attempt fails and must say
  // why.
  const NamedLockAttempt no_runtime_folder = try_install_lock(tree / "missing");
  EXPECT_EQ(no_runtime_folder.result, NamedLockResult::kFailed);
  EXPECT_FALSE(no_runtime_folder.failure.empty());
}

// Another account cannot take, and so cannot squat, the lock of an install it
// may not change; the install's own user takes it all the same.
TEST(InstallLockTest, AnotherAccountCannotSquatIt) {
  // Switching to another account with setuid needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another account";
  testing::TempTree tree;
  tree.folder("install/_internal");
  // The root is made searchable and readable by others but writable only by its owner, so the
  // child account can reach the install but, as expected, cannot make the lock file.
  fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::others_exec |
                                   fs::perms::group_exec | fs::perms::others_read);
  int answer_pipe[2];
  ASSERT_EQ(::pipe(answer_pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports with one byte and then pauses, staying alive so that any lock it took would
  // still be held when the parent tries. Exit codes 2 and 3 mark a failed account switch or a
  // failed write.
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const NamedLockAttempt squat = try_install_lock(tree / "install");
    const char answer = squat.result == NamedLockResult::kTaken ? 't' : 'n';
    if (::write(answer_pipe[1], &answer, 1) != 1) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  ::close(answer_pipe[1]);
  char answer = 0;
  ASSERT_EQ(::read(answer_pipe[0], &answer, 1), 1);
  ::close(answer_pipe[0]);
  EXPECT_EQ(answer, 'n');
  // The install's own account still takes the lock while the child lives; the child is then killed
  // and reaped.
  EXPECT_EQ(try_install_lock(tree / "install").result, NamedLockResult::kTaken);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}
#endif

}  // namespace
}  // namespace damsul::install
