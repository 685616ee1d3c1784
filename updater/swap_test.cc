/*
 * Tests _rename_retry and _rmtree on real files in the fixture's temporary tree. Forwarding fakes
 * wrap the real file system to fail renames, refuse one removal or record rights fix-ups. The fake
 * sleeper's recorded waits show how many attempts or passes ran: 0.5 s between rename attempts,
 * and 0.4 s after each removal pass that leaves the path.
 */
#include "updater/swap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "common/base/error.h"
#include "common/testing/links.h"
#include "updater/test_fixture.h"

namespace updater {
namespace {

using damsul::EntryKind;
using damsul::OsError;

// Fails renames until `failures` ran out, then renames for real.
class FlakyRename : public damsul::ForwardingFileSystem {
 public:
  // The first `failures` calls throw an EACCES OsError, which the retry loop outlasts; `attempts`
  // counts every call, failed or not.
  FlakyRename(int failures)
      : ForwardingFileSystem(damsul::real_file_system()), failures_(failures) {}
  void rename_no_replace(const path& src, const path& dst) override {
    ++attempts;
    if (failures_-- > 0) throw OsError::from_errno("rename", EACCES, {src, dst});
    ForwardingFileSystem::rename_no_replace(src, dst);
  }
  int attempts = 0;

 private:
  int failures_;
};

// A file that no removal can take, as when another process holds it open.
class HeldFile : public damsul::ForwardingFileSystem {
 public:
  explicit HeldFile(path held) : ForwardingFileSystem(damsul::real_file_system()), held_(held) {}
  void remove_file(const path& p) override {
    // EBUSY on exactly one path, so every other entry of the tree can still be removed.
    if (p == held_) throw OsError::from_errno("remove file", EBUSY, {p});
    ForwardingFileSystem::remove_file(p);
  }

 private:
  path held_;
};

// Counts the handler's rights fix-ups.
class CountingFileSystem : public damsul::ForwardingFileSystem {
 public:
  CountingFileSystem() : ForwardingFileSystem(damsul::real_file_system()) {}
  void make_owner_writable(const path& p) override {
    // Records only file names, so the expected set needs no temporary folder paths.
    fixed.insert(p.filename().string());
    ForwardingFileSystem::make_owner_writable(p);
  }
  std::set<std::string> fixed;
};

class RenameRetryTest : public UpdaterTest {};

TEST_F(RenameRetryTest, FirstAttemptSucceedsWithoutWaiting) {
  const auto src = complete_app("app_upd");
  _rename_retry(src, internal() / "app");
  EXPECT_TRUE(fs::exists(internal() / "app" / "main.py"));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST_F(RenameRetryTest, OntoAnExistingFolderEveryAttemptFailsAndTheLastErrorIsRaised) {
  const auto src = complete_app("app_bak");
  const auto dst = tree.folder("_internal/app");
  const struct {
    int tries;
    std::size_t waits;
  } cases[] = {{12, 11}, {6, 5}, {4, 3}, {1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tries);
    // The fake sleeper keeps its waits across cases, so each case starts from an empty list.
    sleeper.waits.clear();
    try {
      _rename_retry(src, dst, c.tries);
      ADD_FAILURE() << "rename onto an existing folder succeeded";
    } catch (const OsError& e) {
#ifdef _WIN32
      EXPECT_EQ(e.windows_code(), 183u) << e.message();
#endif
      // The errno is checked on every platform, and the message must name the source folder.
      EXPECT_EQ(e.posix_errno(), EEXIST) << e.message();
      EXPECT_NE(e.message().find("app_bak"), std::string::npos) << e.message();
    }
    EXPECT_EQ(sleeper.waits, std::vector<double>(c.waits, 0.5));
    // A failed rename leaves the source in place, so the next case reuses it.
    EXPECT_TRUE(fs::exists(src / "main.py"));
  }
}

TEST_F(RenameRetryTest, TransientFailuresAreOutlasted) {
  const auto src = complete_app("app_upd");
  FlakyRename flaky(2);
  use_file_system(flaky);
  _rename_retry(src, internal() / "app", 4);
  // Two failures and then a success within four tries: three calls and two waits.
  EXPECT_EQ(flaky.attempts, 3);
  EXPECT_EQ(sleeper.waits, (std::vector<double>{0.5, 0.5}));
  EXPECT_TRUE(fs::exists(internal() / "app" / "main.py"));
}

TEST_F(RenameRetryTest, ErrorsOtherThanOsErrorsPassAtOnce) {
  class Broken : public damsul::ForwardingFileSystem {
   public:
    Broken() : ForwardingFileSystem(damsul::real_file_system()) {}
    void rename_no_replace(const path&, const path&) override { throw damsul::GeneralError("bug"); }
  } broken;
  use_file_system(broken);
  // A GeneralError is not an OsError, so it escapes the retry loop on the first attempt with no
  // wait; neither path needs to exist.
  EXPECT_THROW(_rename_retry(tree / "a", tree / "b"), damsul::GeneralError);
  EXPECT_TRUE(sleeper.waits.empty());
}

class RmtreeTest : public UpdaterTest {};

TEST_F(RmtreeTest, MissingPathReturnsAtOnce) {
  _rmtree(tree / "nothing_here");
  // A missing path returns before the first pass, so no wait is recorded.
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST_F(RmtreeTest, RemovesReadOnlyFilesAndFoldersInTheFirstPass) {
  const auto target = tree.folder("app");
  tree.file("app/main.py");
  const auto nested = tree.file("app/sub/deep/data.bin", "0123");
  damsul::testing::make_read_only(nested);
  damsul::testing::make_read_only(tree / "app/main.py");
  CountingFileSystem counting;
  use_file_system(counting);

  // Read-only files need the handler's fix-up only on Windows, so only there is the recorded set
  // checked.
  _rmtree(target);

  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(sleeper.waits.empty());
  EXPECT_TRUE(console.text.empty());
#ifdef _WIN32
  // Windows refuses to delete read-only files: the handler cleared the attribute.
  EXPECT_EQ(counting.fixed, (std::set<std::string>{"main.py", "data.bin"}));
#endif
}

TEST_F(RmtreeTest, FolderThatCannotBeEmptiedGetsThreePassesAndStaysSilently) {
  const auto target = tree.folder("app");
  const auto held = tree.file("app/held.dll");
  tree.file("app/other.py");
  tree.file("app/sub/x.txt");
  HeldFile holder(held);
  use_file_system(holder);

  _rmtree(target);

  // Each of the three passes leaves the held file and is followed by a 0.4 s wait, while the other
  // entries go and nothing is logged.
  EXPECT_EQ(sleeper.waits, (std::vector<double>{0.4, 0.4, 0.4}));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(tree / "app/other.py"));
  EXPECT_FALSE(fs::exists(tree / "app/sub"));
  EXPECT_TRUE(console.text.empty());
}

TEST_F(RmtreeTest, LinkInsideTheTreeIsRemovedAndItsTargetKept) {
  const auto outside = tree.folder("outside");
  tree.file("outside/keep.txt", "precious");
  const auto target = tree.folder("app");
  tree.file("app/main.py");
  // Only one of the two link kinds is needed; whichever was made must go as a link.
  bool made_link = damsul::testing::create_folder_symlink(outside, target / "linked");
  bool made_junction = damsul::testing::create_junction(outside, target / "junction");
  if (!made_link && !made_junction) GTEST_SKIP() << "this system creates no folder links";

  _rmtree(target);

  EXPECT_FALSE(fs::exists(target));
  // The target's file is intact, so removal never descended through the link.
  EXPECT_EQ(damsul::testing::read_file(outside / "keep.txt"), "precious");
  EXPECT_TRUE(sleeper.waits.empty());
}

TEST_F(RmtreeTest, LinkAtThePathItselfIsRefused) {
  const auto outside = tree.folder("outside");
  tree.file("outside/keep.txt", "precious");
  const auto link = tree / "app";
  if (!damsul::testing::create_folder_symlink(outside, link) &&
      !damsul::testing::create_junction(outside, link)) {
    GTEST_SKIP() << "this system creates no folder links";
  }

  _rmtree(link);

  EXPECT_EQ(damsul::real_file_system().entry_kind(link), EntryKind::kLink);
  EXPECT_EQ(damsul::testing::read_file(outside / "keep.txt"), "precious");
  // Every pass skips the removal because the path is a link, so all three waits follow and the
  // link itself remains.
  EXPECT_EQ(sleeper.waits, (std::vector<double>{0.4, 0.4, 0.4}));
}

// The same refusal where the system makes no links (Wine): a path that the file
// system reports as a link is never handed to the tree removal.
TEST_F(RmtreeTest, PathTheFileSystemCallsALinkIsNeverRemoved) {
  const auto folder = tree.folder("app");
  tree.file("app/main.py", "kept");
  struct ReportedLink : damsul::testing::ReportedLinks {
    using ReportedLinks::ReportedLinks;
    void remove_tree(const path& top, const damsul::TreeStepRunner& run_step) override {
      removed.push_back(top);
      ReportedLinks::remove_tree(top, run_step);
    }
    std::vector<path> removed;
  } reported{damsul::real_file_system()};
  // Reporting the real folder as a link is enough for _rmtree to refuse it, whatever is on disk.
  reported.links = {folder};
  use_file_system(reported);

  _rmtree(folder);

  // An empty record shows remove_tree was never called in any of the three passes.
  EXPECT_TRUE(reported.removed.empty());
  EXPECT_EQ(damsul::testing::read_file(folder / "main.py"), "kept");
  EXPECT_EQ(sleeper.waits, (std::vector<double>{0.4, 0.4, 0.4}));
}

TEST_F(RmtreeTest, PlainFileAtThePathIsLeftAlone) {
  const auto file = tree.file("not_a_folder.txt", "data");
  // remove_tree leaves a plain file at the top in place, so the path never goes missing and all
  // three passes run.
  _rmtree(file);
  EXPECT_EQ(damsul::testing::read_file(file), "data");
  EXPECT_EQ(sleeper.waits.size(), 3u);
}

}  // namespace
}  // namespace updater
