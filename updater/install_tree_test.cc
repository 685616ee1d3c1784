/*
 * Tests that the install root is the absolute folder of the executable, and that the app sentinel
 * `_has_app` judges a folder by whether its `main.py` entry exists. Each test builds its entries
 * under the fixture's `tree` and swaps seams through `os()`.
 */
#include "updater/install_tree.h"

#include <gtest/gtest.h>

#include "common/files/executable_path.h"
#include "common/testing/links.h"
#include "updater/test_fixture.h"

namespace updater {
namespace {

class InstallTreeTest : public UpdaterTest {};

TEST_F(InstallTreeTest, RootIsTheAbsoluteFolderOfTheExecutable) {
  const fs::path root = get_root();
  EXPECT_TRUE(root.is_absolute());
  EXPECT_EQ(root, damsul::executable_path().parent_path());

  // A relative executable path must still give an absolute root, resolved against the current
  // folder.
  os().executable_path = [] { return fs::path("relative") / "DamsulUpdater.exe"; };
  EXPECT_EQ(get_root(), fs::current_path() / "relative");
}

TEST_F(InstallTreeTest, SentinelTestsOnlyThatTheEntryScriptExists) {
  complete_app("app");
  // Here `main.py` is a folder, yet the folder still counts as usable: only existence is expected,
  // not the entry's kind.
  tree.folder("_internal/folder_named_like_it/main.py");
  // A `main.py` two levels down does not count; the entry must sit directly in the folder.
  tree.file("_internal/nested/sub/main.py");
  tree.file("_internal/plain_file");
  const struct {
    const char* folder;
    bool usable;
  } cases[] = {
      {"_internal/app", true},         {"_internal/folder_named_like_it", true},
      {"_internal/nested", false},     {"_internal/missing", false},
      {"_internal/plain_file", false},  // cannot be examined as a folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(_has_app(tree / c.folder), c.usable);
  }
}

TEST_F(InstallTreeTest, SentinelFollowsLinks) {
  complete_app("real_app");
  tree.folder("_internal/dangling");
  const bool linked =
      damsul::testing::create_folder_symlink(internal() / "real_app", internal() / "app");
  std::error_code ec;
  fs::create_symlink(tree / "gone.py", internal() / "dangling" / "main.py", ec);
  // Either link failing means the system makes no links, so the test is skipped rather than
  // failed.
  if (!linked || ec) GTEST_SKIP() << "this system creates no symbolic links";
  EXPECT_TRUE(_has_app(internal() / "app"));
  // A link named `main.py` whose target is gone counts as missing.
  EXPECT_FALSE(_has_app(internal() / "dangling"));
}

}  // namespace
}  // namespace updater
