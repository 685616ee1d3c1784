/*
 * Tests creating folders that must be new against a temporary tree. Any existing entry, whether
 * folder, file or dangling link, must make create_new_folder fail with EEXIST. Repeated
 * create_unique_folder calls must give distinct folders with the prefix in the given parent.
 */
#include "common/new_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include "common/error.h"
#include "common/test_support/links.h"
#include "common/test_support/temp_tree.h"
#include "common/utf8.h"

namespace damsul {
namespace {

namespace fs = std::filesystem;

TEST(NewFolderTest, AnythingAlreadyThereFailsWithFileExists) {
  testing::TempTree tree;
  tree.folder("folder");
  tree.file("file");
  // When the link cannot be made, the loop skips the "dangling" case instead of failing it.
  const bool linked = testing::create_folder_symlink(tree / "missing", tree / "dangling");
  for (const char* name : {"folder", "file", "dangling"}) {
    SCOPED_TRACE(name);
    if (std::string_view(name) == "dangling" && !linked) continue;
    try {
      create_new_folder(tree / name);
      ADD_FAILURE() << "created";
    } catch (const OsError& e) {
      // EEXIST is expected on every platform, so on Windows the error must also read as EEXIST
      // through posix_errno().
      EXPECT_EQ(e.posix_errno(), EEXIST);
    }
  }
  // Nothing was created through the dangling link.
  EXPECT_FALSE(fs::exists(tree / "missing"));
}

TEST(NewFolderTest, UniqueFoldersAreNewAndCarryThePrefix) {
  testing::TempTree tree;
  std::set<fs::path> made;
  for (int i = 0; i < 20; ++i) {
    const fs::path folder = create_unique_folder(tree.root(), "damsul_upd_");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(folder.parent_path(), tree.root());
    const std::string name = path_to_utf8(folder.filename());
    EXPECT_TRUE(name.starts_with("damsul_upd_")) << name;
    // The 11-character prefix plus 12 random characters gives 23 in all.
    EXPECT_EQ(name.size(), std::string("damsul_upd_").size() + 12) << name;
    made.insert(folder);
  }
  // Twenty calls giving twenty set entries shows that no path was returned twice.
  EXPECT_EQ(made.size(), 20u);
  // A missing parent is not created on the way: the call throws.
  EXPECT_THROW(create_unique_folder(tree / "missing", "x_"), OsError);
}

}  // namespace
}  // namespace damsul
