/*
 * Checks install_id() against a real temporary tree whose fixture starts each test with an empty
 * `_internal`. After each call, entries() shows that the id file is the folder's only entry, so no
 * fresh `.new` name is left behind. The tests cover a first id that is made and kept, contents
 * that are replaced rather than followed, two makers racing for the name, and a folder standing
 * where the file belongs.
 */
#include "common/install/install_identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/base/error.h"
#include "common/testing/temp_tree.h"

namespace damsul::install {
namespace {

namespace fs = std::filesystem;

// A well-formed id that the test writes itself, so a result equal to it shows that the file found
// was kept rather than a new id drawn.
const std::string kOther = "00112233445566778899aabbccddeeff";

class InstallIdentityTest : public ::testing::Test {
 protected:
  InstallIdentityTest() { tree.folder("_internal"); }
  InstallPaths paths() const { return InstallPaths::of_root(tree.root()); }
  fs::path id_file() const { return tree / "_internal/install_id"; }
  // What the runtime folder holds besides the id: nothing may be left behind.
  std::size_t entries() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tree / "_internal")) ++count;
    return count;
  }
  testing::TempTree tree;
};

TEST_F(InstallIdentityTest, AnIdIsMadeOnceAndKept) {
  const std::string id = install_id(real_file_system(), paths());
  EXPECT_TRUE(is_install_id(id)) << id;
  EXPECT_EQ(testing::read_file(id_file()), id + "\n");
  EXPECT_EQ(install_id(real_file_system(), paths()), id);
  EXPECT_EQ(entries(), 1u);
  // A second install under its own root must draw its own id, so equal ids would fail the test.
  tree.folder("second/_internal");
  EXPECT_NE(id, install_id(real_file_system(), InstallPaths::of_root(tree / "second")))
      << "two installs drew the same id";
#ifndef _WIN32
  // lstat reads the entry itself, and the mask 077 requires every group and other permission bit
  // to be clear.
  struct stat info;
  ASSERT_EQ(::lstat(id_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << "readable by others";
#endif
}

TEST_F(InstallIdentityTest, WhatIsNoTrustedIdOfThisAccountIsReplacedNeverFollowed) {
  const struct {
    const char* name;
    std::function<bool()> arrange;  // false: the system cannot arrange it here
    bool kept;
  } cases[] = {
      {"an id of this account",
       [&] { return tree.file("_internal/install_id", kOther + "\n"), true; }, true},
      {"an id without its line feed",
       [&] { return tree.file("_internal/install_id", kOther), true; }, true},
      {"a damaged id", [&] { return tree.file("_internal/install_id", kOther.substr(3)), true; },
       false},
      {"upper-case digits",
       [&] {
         return tree.file("_internal/install_id", "00112233445566778899AABBCCDDEEFF\n"), true;
       },
       false},
      {"an id with more after it",
       [&] { return tree.file("_internal/install_id", kOther + "\n" + kOther), true; }, false},
#ifndef _WIN32
      {"a link to an id",
       [&] {
         const fs::path target = tree.file("elsewhere/id", kOther + "\n");
         fs::create_symlink(target, id_file());
         return true;
       },
       false},
      {"another account's id",
       [&] {
         // Giving a file to another account needs root, so without it the case reports false and
         // is skipped.
         if (::geteuid() != 0) return false;
         const fs::path file = tree.file("_internal/install_id", kOther + "\n");
         return ::chown(file.c_str(), 65534, 65534) == 0;
       },
       false},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing, including a link's target, so one case's leftovers cannot
    // satisfy the next.
    fs::remove_all(tree / "_internal");
    fs::remove_all(tree / "elsewhere");
    tree.folder("_internal");
    if (!c.arrange()) continue;
    const std::string id = install_id(real_file_system(), paths());
    EXPECT_TRUE(is_install_id(id));
    EXPECT_EQ(id == kOther, c.kept) << id;
    // symlink_status does not follow links, so a link left in place fails here even if its target
    // holds an id.
    EXPECT_EQ(fs::symlink_status(id_file()).type(), fs::file_type::regular);
    // Only the first 32 characters are compared because the file also holds the trailing line
    // feed.
    EXPECT_EQ(testing::read_file(id_file()).substr(0, INSTALL_ID_DIGITS), id);
    EXPECT_EQ(entries(), 1u);
    // The link's target must be untouched: the link is removed as an entry, never written through.
    if (fs::exists(tree / "elsewhere/id")) {
      EXPECT_EQ(testing::read_file(tree / "elsewhere/id"), kOther + "\n");
    }
  }
}

// Two programs making the id at once: the one renamed into place first holds,
// and the other's file is not left behind.
TEST_F(InstallIdentityTest, TheFirstIdMadeHolds) {
  struct RacingFileSystem : ForwardingFileSystem {
    explicit RacingFileSystem(const fs::path& file)
        : ForwardingFileSystem(real_file_system()), file_(file) {}
    void rename_no_replace(const path& src, const path& dst) override {
      // Writes kOther to the final name just before the rename, so rename_no_replace finds the
      // name taken and fails, and install_id() then reads and returns this id.
      if (dst == file_) std::ofstream(file_, std::ios::binary) << kOther << "\n";
      ForwardingFileSystem::rename_no_replace(src, dst);
    }
    fs::path file_;
  } racing(id_file());
  EXPECT_EQ(install_id(racing, paths()), kOther);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(InstallIdentityTest, AFolderInItsPlaceIsAnError) {
  // A folder cannot go through remove_file, so the OsError reaches the caller and the folder's
  // content stays.
  tree.file("_internal/install_id/inside", "x");
  EXPECT_THROW(install_id(real_file_system(), paths()), OsError);
  EXPECT_TRUE(fs::exists(tree / "_internal/install_id/inside"));
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace damsul::install
