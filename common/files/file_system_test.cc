/*
 * Exercises the real platform file system through its FileSystem interface, inside a temporary
 * tree that each test makes. The tests check that renames never replace and that kinds and
 * listings follow links only where the interface says. They also check that append, output files
 * and new folders refuse links, pipes, folders and other users' files planted at their paths.
 * Cases that need symbolic links, junctions or root are skipped where the system cannot make them.
 */
#include "common/files/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/base/error.h"
#include "common/testing/links.h"
#include "common/testing/temp_tree.h"
#include "common/text/utf8.h"

namespace damsul {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempTree;

class FileSystemTest : public ::testing::Test {
 protected:
  // Each test gets the shared real file system and a fresh temporary tree.
  FileSystem& files = real_file_system();
  TempTree tree;
};

TEST_F(FileSystemTest, RenameNeverReplaces) {
  const auto src = tree.file("src/main.py", "new");
  const auto dst = tree.file("dst/main.py", "old");
  const auto file_src = tree.file("a.txt", "a");
  const auto file_dst = tree.file("b.txt", "b");
  const struct {
    fs::path from, to;
    std::uint32_t windows_code;
  } cases[] = {{src.parent_path(), dst.parent_path(), 183}, {file_src, file_dst, 183}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.string());
    try {
      files.rename_no_replace(c.from, c.to);
      ADD_FAILURE() << "rename replaced an existing entry";
    } catch (const OsError& e) {
      EXPECT_EQ(e.posix_errno(), EEXIST);
#ifdef _WIN32
      EXPECT_EQ(e.windows_code(), c.windows_code);
#endif
    }
  }
  EXPECT_EQ(read_file(dst), "old");
  EXPECT_EQ(read_file(file_dst), "b");

  // A rename to a free name still works, moving the folder with its contents.
  files.rename_no_replace(src.parent_path(), tree / "moved");
  EXPECT_EQ(read_file(tree / "moved/main.py"), "new");
  EXPECT_FALSE(fs::exists(src.parent_path()));
}

TEST_F(FileSystemTest, RenameOfAMissingEntryNamesBothPaths) {
  try {
    files.rename_no_replace(tree / "absent", tree / "target");
    FAIL();
  } catch (const OsError& e) {
    EXPECT_EQ(e.posix_errno(), ENOENT);
    // The message must name both the source and the destination.
    EXPECT_NE(e.message().find("absent"), std::string::npos);
    EXPECT_NE(e.message().find("target"), std::string::npos);
  }
}

TEST_F(FileSystemTest, KindsListingAndRemoval) {
  tree.file("f/one.txt");
  tree.file("f/두번째.txt");
  tree.folder("f/sub");
  EXPECT_EQ(files.entry_kind(tree / "f"), EntryKind::kFolder);
  EXPECT_EQ(files.entry_kind(tree / "f/one.txt"), EntryKind::kFile);
  EXPECT_EQ(files.entry_kind(tree / "nothing"), EntryKind::kMissing);
  // A path that continues below a file cannot be examined, so it counts as missing.
  EXPECT_EQ(files.entry_kind(tree / "f/one.txt/below"), EntryKind::kMissing);

  auto names = files.list_folder(tree / "f");
  // Listing order is unspecified, so both sides are sorted before comparing. The third name checks
  // a name outside ASCII.
  std::sort(names.begin(), names.end());
  std::vector<fs::path> expected{"one.txt", "sub", utf8_to_path("두번째.txt")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_THROW(files.list_folder(tree / "f/one.txt"), OsError);
  // f still holds entries, so removing it as an empty folder fails.
  EXPECT_THROW(files.remove_empty_folder(tree / "f"), OsError);

  files.remove_file(tree / "f/one.txt");
  files.remove_empty_folder(tree / "f/sub");
  // After removing one file and the subfolder, only the name outside ASCII is left.
  EXPECT_EQ(files.list_folder(tree / "f").size(), 1u);
  EXPECT_THROW(files.remove_file(tree / "f/one.txt"), OsError);
}

TEST_F(FileSystemTest, ReadOnlyFileBecomesRemovable) {
  const auto file = tree.file("ro.txt");
  // The file is made read-only first, and make_owner_writable must leave it removable.
  testing::make_read_only(file);
  files.make_owner_writable(file);
  files.remove_file(file);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(FileSystemTest, FolderLinksAreRecognisedAndRemovedAsLinks) {
  const auto target = tree.file("target/keep.txt", "kept").parent_path();
  struct Made {
    const char* name;
    bool made;
  } links[] = {
      {"symlink", testing::create_folder_symlink(target, tree / "symlink")},
      {"junction", testing::create_junction(target, tree / "junction")},
  };
  // Counts the links the system could make. When none could be made, the test is skipped rather
  // than passing with nothing checked.
  int checked = 0;
  for (const auto& link : links) {
    if (!link.made) continue;
    SCOPED_TRACE(link.name);
    ++checked;
    const auto at = tree / link.name;
    EXPECT_EQ(files.entry_kind(at), EntryKind::kLink);
    // exists follows the link to the file inside the target.
    EXPECT_TRUE(files.exists(at / "keep.txt"));
    files.make_owner_writable(at);  // never reaches the target
    files.remove_file(at);
    EXPECT_EQ(files.entry_kind(at), EntryKind::kMissing);
    // Removing the link as a file left the target's file and its content.
    EXPECT_EQ(read_file(target / "keep.txt"), "kept");
  }
  if (checked == 0) GTEST_SKIP() << "this system creates no folder links";
}

TEST_F(FileSystemTest, DanglingLinkExistsAsAnEntryButNotThroughIt) {
  const auto target = tree.folder("gone");
  if (!testing::create_folder_symlink(target, tree / "dangling")) GTEST_SKIP() << "no symlinks";
  fs::remove(target);
  EXPECT_EQ(files.entry_kind(tree / "dangling"), EntryKind::kLink);
  // lstat still sees the link, while stat through it finds nothing.
  EXPECT_FALSE(files.exists(tree / "dangling"));
}

TEST_F(FileSystemTest, AppendCreatesTheFileButNeverItsFolder) {
  const auto log = tree / "log.txt";
  files.append(log, "one\r\n");
  files.append(log, "two\r\n");
  // Two appends land in order, the second after the first's bytes.
  EXPECT_EQ(read_file(log), "one\r\ntwo\r\n");
  EXPECT_THROW(files.append(tree / "no_folder/log.txt", "x"), OsError);
  EXPECT_FALSE(fs::exists(tree / "no_folder"));
}

// Shared temporary folders let anyone plant something at a log's path.
TEST_F(FileSystemTest, AppendNeverWritesThroughAPlantedLink) {
  const auto victim = tree.file("victim.txt", "safe");
  std::error_code error;
  fs::create_symlink(victim, tree / "DamsulUpdater.log", error);
  // Skipped when the link could not be made or is not seen as a link.
  if (error || files.entry_kind(tree / "DamsulUpdater.log") != EntryKind::kLink) {
    GTEST_SKIP() << "this system creates no file links";
  }
  EXPECT_THROW(files.append(tree / "DamsulUpdater.log", "evil"), OsError);
  // The link's target keeps its content, so nothing was written through it.
  EXPECT_EQ(read_file(victim), "safe");
}

#ifndef _WIN32
TEST_F(FileSystemTest, AppendRefusesWhatIsNotARegularFileOfThisUser) {
  const auto fifo = tree / "fifo.log";
  // A named pipe that the append must refuse both without a reader and with one.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // Without a reader, a blocking open would wait for ever; with one, the
  // writes would go to whoever reads.
  EXPECT_THROW(files.append(fifo, "line"), OsError);
  // A non-blocking reader lets the next open succeed, so the refusal must come from the check on
  // what was opened.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_THROW(files.append(fifo, "line"), OsError);
  ::close(reader);

  EXPECT_THROW(files.append(tree.folder("folder.log"), "line"), OsError);

  if (::geteuid() == 0) {  // only root can give a file away
    const auto foreign = tree.file("foreign.log", "theirs");
    // The case runs only as root, where chown to another user id succeeds. The append must then
    // fail and leave the content as it was.
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    EXPECT_THROW(files.append(foreign, "line"), OsError);
    EXPECT_EQ(read_file(foreign), "theirs");
  }
}
#endif

// Extraction and downloads write only to new regular files or to regular files
// they empty: never through a link planted at the path, never into a folder, never
// blocked by a pipe.
TEST_F(FileSystemTest, OutputFilesAreNewOrEmptiedRegularFilesNeverLinkTargets) {
  const auto victim = tree.file("victim.txt", "safe");
  std::error_code error;
  const struct {
    const char* name;
    // Each case plants something at its path and reports whether it could. written says whether
    // create_output_file should succeed.
    std::function<bool(const fs::path&)> plant;  // false: this system cannot
    bool written;
  } cases[] = {
      {"nothing", [](const fs::path&) { return true; }, true},
      {"a longer file",
       [&](const fs::path& p) {
         // The file is made through the tree helper, and the comparison checks that it landed at p
         // itself.
         return tree.file(path_to_utf8(p.filename()), "older and longer") == p;
       },
       true},
      {"an empty file",
       [&](const fs::path& p) { return tree.file(path_to_utf8(p.filename()), "") == p; }, true},
      {"a link to a file",
       [&](const fs::path& p) {
         fs::create_symlink(victim, p, error);
         return !error;
       },
       false},
      {"a dangling link",
       [&](const fs::path& p) {
         fs::create_symlink(tree / "missing.txt", p, error);
         return !error;
       },
       false},
      {"a folder", [&](const fs::path& p) { return fs::create_directory(p); }, false},
      {"a link to a folder",
       [&](const fs::path& p) { return testing::create_folder_symlink(tree.folder("target"), p); },
       false},
#ifndef _WIN32
      {"a named pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0666) == 0; }, false},
#endif
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = tree / ("out" + std::to_string(index++));
    if (!c.plant(p)) continue;  // no links on this system
    if (c.written) {
      const auto out = files.create_output_file(p);
      out->write("new");
      out->close();
      // A longer file is emptied first, so only the new bytes remain.
      EXPECT_EQ(read_file(p), "new");
    } else {
      EXPECT_THROW(files.create_output_file(p), OsError);
    }
  }
  // None of the refused cases reached the victim, created the dangling link's target, or wrote
  // into the linked folder.
  EXPECT_EQ(read_file(victim), "safe");
  EXPECT_FALSE(fs::exists(tree / "missing.txt"));
  EXPECT_TRUE(fs::is_empty(tree / "target"));
}

// A piece kept from an earlier run goes on where it stopped: only a regular file
// of this account, never through a link.
TEST_F(FileSystemTest, OutputFilesOpenedAtTheirEndAreThisAccountsRegularFiles) {
  const auto piece = tree.file("piece.part", "first ");
  std::uint64_t size = 0;
  {
    const auto out = files.open_output_file_at_end(piece, &size);
    // piece.part holds six bytes, so size reports 6 and the writes go after them.
    EXPECT_EQ(size, 6u);
    out->write("second");
    out->close();
  }
  EXPECT_EQ(read_file(piece), "first second");

  const auto victim = tree.file("victim.txt", "safe");
  std::error_code error;
  const struct {
    const char* name;
    std::function<bool(const fs::path&)> plant;  // false: this system cannot
    int posix_errno;
  } cases[] = {
      {"nothing", [](const fs::path&) { return true; }, ENOENT},
      {"a link to a file",
       [&](const fs::path& p) {
         fs::create_symlink(victim, p, error);
         return !error;
       },
       EEXIST},
#ifdef _WIN32
      // A folder cannot even be opened as a file there.
      {"a folder", [&](const fs::path& p) { return fs::create_directory(p); }, EACCES},
#else
      {"a folder", [&](const fs::path& p) { return fs::create_directory(p); }, EEXIST},
      {"a named pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0666) == 0; }, EEXIST},
      {"a file with a second name",
       [&](const fs::path& p) {
         // A hard link gives the victim a second name, and the refusal keeps a write there from
         // reaching the victim.
         fs::create_hard_link(victim, p, error);
         return !error;
       },
       EEXIST},
      {"another account's file",
       [&](const fs::path& p) {
         tree.file(path_to_utf8(p.filename()), "theirs");
         // The case runs only as root, where chown to another user id succeeds.
         return ::geteuid() == 0 && ::chown(p.c_str(), 65534, 65534) == 0;
       },
       EACCES},
#endif
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The paths kept0, kept1 and so on keep the cases apart. size is reused but not checked here.
    const fs::path p = tree / ("kept" + std::to_string(index++));
    if (!c.plant(p)) continue;  // not on this system, or not as this account
    try {
      files.open_output_file_at_end(p, &size);
      ADD_FAILURE() << "opened";
    } catch (const OsError& e) {
      EXPECT_EQ(e.posix_errno(), c.posix_errno) << e.message();
    }
  }
  EXPECT_EQ(read_file(victim), "safe");
}

// Folders that must be new.
TEST(NewFolderTest, AnythingAlreadyThereFailsWithFileExists) {
  testing::TempTree tree;
  tree.folder("folder");
  tree.file("file");
  // A folder link to a path that does not exist makes the dangling case, which runs only when the
  // link was made.
  const bool linked = testing::create_folder_symlink(tree / "missing", tree / "dangling");
  for (const char* name : {"folder", "file", "dangling"}) {
    SCOPED_TRACE(name);
    if (std::string_view(name) == "dangling" && !linked) continue;
    try {
      real_file_system().create_new_folder(tree / name);
      ADD_FAILURE() << "created";
    } catch (const OsError& e) {
      // Folder, file and dangling link alike must fail with EEXIST.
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
    // Twenty folders from the same prefix must all be new directories directly under the root.
    const fs::path folder = real_file_system().create_unique_folder(tree.root(), "damsul_upd_");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(folder.parent_path(), tree.root());
    const std::string name = path_to_utf8(folder.filename());
    EXPECT_TRUE(name.starts_with("damsul_upd_")) << name;
    // The name is the prefix plus exactly twelve random characters.
    EXPECT_EQ(name.size(), std::string("damsul_upd_").size() + 12) << name;
    made.insert(folder);
  }
  // The set holds twenty distinct paths, so no name repeated.
  EXPECT_EQ(made.size(), 20u);
  // A missing parent fails with an error other than a name clash, which is not retried and
  // escapes.
  EXPECT_THROW(real_file_system().create_unique_folder(tree / "missing", "x_"), OsError);
}

}  // namespace
}  // namespace damsul
