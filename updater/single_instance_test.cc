/*
 * Tests that every spelling of one install root gives one lock name, built from an MD5 digest of
 * the normalised path. Also tests that single_instance refuses only when another holder exists,
 * and that the real lock stays held by its process. On POSIX, a forked child running as another
 * user shows that a different user's holder does not block this one.
 */
#include "updater/single_instance.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <cctype>
#include <functional>

#include "common/process/named_lock.h"
#include "common/text/md5.h"
#include "updater/test_fixture.h"

namespace updater {
namespace {

class SingleInstanceTest : public UpdaterTest {};

TEST_F(SingleInstanceTest, EverySpellingOfOneRootGivesOneName) {
  const fs::path root = tree.folder("Install Root");
  const std::string base = root.string();
  std::string slashes = base, upper = base;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string expected = _lock_name(root);
  // The name is the fixed prefix followed by 32 characters, the length of an MD5 hex digest.
  EXPECT_EQ(expected.rfind("Local\\DamsulUpdater_", 0), 0u);
  EXPECT_EQ(expected.size(), std::string("Local\\DamsulUpdater_").size() + 32);

  const fs::path cwd = fs::current_path();
  // The working folder moves to the root's parent so that the relative spelling resolves to the
  // root; the loop uses EXPECT, which does not return early, so the old folder is restored after
  // it.
  fs::current_path(root.parent_path());
  const struct {
    const char* name;
    fs::path spelling;
  } cases[] = {
      {"as made", root},
      {"upper case", upper},
      {"forward slashes", slashes},
      {"trailing separator", base + "/"},
      {"dot dot", root / ".." / "Install Root"},
      {"dot", root / "."},
      {"relative to the working folder", "Install Root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_lock_name(c.spelling), expected) << c.spelling;
  }
  fs::current_path(cwd);
  EXPECT_NE(_lock_name(root / "other"), expected);
}

TEST_F(SingleInstanceTest, KeyIsTheDigestOfTheNormalisedRoot) {
#ifdef _WIN32
  // Normalisation lowers the case, turns forward slashes into backslashes and drops a trailing
  // separator, while a bare root keeps its one separator, as the second check shows.
  EXPECT_EQ(_lock_name("C:\\Program Files\\Damsul\\"),
            "Local\\DamsulUpdater_" + damsul::md5_hex("c:\\program files\\damsul"));
  EXPECT_EQ(_lock_name("C:\\"), "Local\\DamsulUpdater_" + damsul::md5_hex("c:\\"));
#else
  EXPECT_EQ(_lock_name("/opt/Damsul/App/"),
            "Local\\DamsulUpdater_" + damsul::md5_hex("\\opt\\damsul\\app"));
  EXPECT_EQ(_lock_name("/"), "Local\\DamsulUpdater_" + damsul::md5_hex("\\"));
#endif
}

TEST_F(SingleInstanceTest, LockOutcomes) {
  const struct {
    const char* name;
    std::function<damsul::NamedLockResult(const std::filesystem::path&)> take;
    bool expected;
  } cases[] = {
      {"taken", [](const std::filesystem::path&) { return damsul::NamedLockResult::kTaken; }, true},
      {"held elsewhere",
       [](const std::filesystem::path&) { return damsul::NamedLockResult::kHeldElsewhere; }, false},
      {"cannot be made",
       [](const std::filesystem::path&) { return damsul::NamedLockResult::kFailed; }, true},
      {"throws",
       [](const std::filesystem::path&) -> damsul::NamedLockResult { throw std::bad_alloc(); },
       true},
  };
  // Each case swaps in its own take_lock; only kHeldElsewhere gives false, while a failed or
  // throwing attempt still lets the updater work.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os().take_lock = c.take;
    EXPECT_EQ(single_instance(tree.root()), c.expected);
  }
}

TEST_F(SingleInstanceTest, TheRealLockIsHeldUntilTheProcessEnds) {
  const std::string name = _lock_name(tree.root());
  // The first result is dropped, yet the second take from this same process finds the lock held,
  // so it outlasts the discarded result and is not reentrant; a different name stays independent.
  EXPECT_EQ(damsul::take_named_lock(name), damsul::NamedLockResult::kTaken);
  EXPECT_EQ(damsul::take_named_lock(name), damsul::NamedLockResult::kHeldElsewhere);
  EXPECT_EQ(damsul::take_named_lock(name + "x"), damsul::NamedLockResult::kTaken);
}

#ifndef _WIN32
// Natively the lock's name has no access control: another user's process that
// holds it must not make this user's updates give way (they go on without the
// lock), while a second updater of the same user still does.
TEST_F(SingleInstanceTest, AnotherUsersHolderDoesNotCount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const struct {
    const char* name;
    uid_t holder;
    damsul::NamedLockResult expected;
  } cases[] = {
      {"another user", 65534, damsul::NamedLockResult::kFailed},
      {"this user", ::getuid(), damsul::NamedLockResult::kHeldElsewhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own root and so its own lock name, keeping the two holders apart.
    const std::string name = _lock_name(tree.root() / c.name);
    int ready[2];
    // The pipe tells the parent that the child has already tried the lock before the parent tries
    // it.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only async-signal-safe calls and the lock itself until the child ends.
      if (::setgid(c.holder) != 0 || ::setuid(c.holder) != 0) ::_exit(2);
      const bool taken = damsul::take_named_lock(name) == damsul::NamedLockResult::kTaken;
      const char answer = taken ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(3);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    // The write end was closed first, so a child that ends without writing gives end of file here
    // instead of a hang.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, 'y');
    // Another user's holder makes the take fail (kFailed), which single_instance treats as going
    // on without the lock; the same user's holder gives kHeldElsewhere.
    EXPECT_EQ(damsul::take_named_lock(name), c.expected);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}
#endif

}  // namespace
}  // namespace updater
