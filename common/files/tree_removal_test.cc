#include "common/files/tree_removal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include "common/windows/windows_api.h"
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include "common/base/error.h"
#include "common/testing/cutting_file_system.h"
#include "common/testing/links.h"
#include "common/testing/temp_tree.h"
#include "common/text/utf8.h"

namespace damsul {
namespace {

namespace fs = std::filesystem;

// Every entry below `root`, as paths relative to it; links are listed, never entered.
std::set<std::string> entries_below(const fs::path& root) {
  std::set<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string relative = path_to_utf8(it->path().lexically_relative(root));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    found.insert(relative);
  }
  return found;
}

// A file link; false where the system makes none.
bool create_file_symlink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec && fs::is_symlink(fs::symlink_status(link, ec));
}

class TreeRemovalTest : public ::testing::Test {
 protected:
  // One pass that records the failures it ignores.
  void remove(FileSystem& files, const fs::path& folder) {
    files.remove_tree(folder, [&](const TreeRemovalStep& step) {
      try {
        step.run();
      } catch (const OsError& e) {
        failures.push_back(e.message());
      }
    });
  }

  testing::TempTree tree;
  fs::path top = tree / "top";
  fs::path outside = tree / "outside";
  std::vector<std::string> failures;
};

// What a link leads to is never removed, wherever the link is and whatever it
// leads to; the link itself goes as an entry. A link at the top stays.
TEST_F(TreeRemovalTest, LinksAreRemovedAsEntriesAndNeverEntered) {
  const struct {
    const char* name;
    // Lays out `top` (besides its own a.txt and sub/b.txt); false when the
    // system refuses to make the link the case needs.
    std::function<bool()> lay_out;
    bool top_is_a_link;
  } cases[] = {
      {"no link, an empty folder deep inside",
       [&] { return fs::create_directories(top / "sub/deeper/empty"); }, false},
      {"a link to a folder outside",
       [&] { return testing::create_folder_symlink(outside, top / "linked"); }, false},
      {"a link deep inside to a folder outside",
       [&] {
         fs::create_directories(top / "sub/deeper");
         return testing::create_folder_symlink(outside, top / "sub/deeper/linked");
       },
       false},
      {"a junction to a folder outside",
       [&] { return testing::create_junction(outside, top / "sub/junction"); }, false},
      {"a link to a file outside",
       [&] { return create_file_symlink(outside / "keep.txt", top / "sub/keep.txt"); }, false},
      {"a dangling link",
       [&] { return testing::create_folder_symlink(tree / "gone", top / "gone"); }, false},
      {"a link to the folder that holds the tree",
       [&] { return testing::create_folder_symlink(tree.root(), top / "sub/up"); }, false},
      {"the top itself a link to a folder outside",
       [&] {
         fs::rename(top, tree / "real_top");
         return testing::create_folder_symlink(outside, top);
       },
       true},
  };
  int skipped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(top);
    fs::remove_all(tree / "real_top");
    failures.clear();
    tree.file("outside/keep.txt", "precious");
    tree.file("outside/a.txt", "outside's own");
    tree.file("outside/sub/b.txt", "outside's own");
    tree.file("top/a.txt");
    tree.file("top/sub/b.txt");
    if (!c.lay_out()) {
      ++skipped;
      continue;
    }
    const std::set<std::string> outside_before = entries_below(outside);

    remove(real_file_system(), top);

    EXPECT_EQ(entries_below(outside), outside_before);
    EXPECT_EQ(testing::read_file(outside / "keep.txt"), "precious");
    if (c.top_is_a_link) {
      EXPECT_EQ(real_file_system().entry_kind(top), EntryKind::kLink);
      EXPECT_FALSE(failures.empty());
    } else {
      EXPECT_EQ(real_file_system().entry_kind(top), EntryKind::kMissing);
      EXPECT_TRUE(failures.empty()) << failures.front();
    }
  }
  // Wine, and Windows without the privilege, refuse to make links.
  if (skipped != 0)
    std::printf("link cases skipped, as this system makes no such links: %d\n", skipped);
}

// The walk keeps no path of its own: a tree deeper than a path may be long goes,
// with few descriptors.
TEST_F(TreeRemovalTest, ATreeOfAnyDepthGoes) {
#ifdef _WIN32
  // Made through the long form of the path; the walk itself needs no long paths.
  constexpr int kDepth = 150;
  std::wstring deepest = L"\\\\?\\" + fs::absolute(tree.folder("top")).wstring();
  for (int level = 0; level < kDepth; ++level) {
    deepest += L"\\d";
    ASSERT_TRUE(CreateDirectoryW(deepest.c_str(), nullptr)) << GetLastError();
  }
  {
    const ScopedHandle leaf(CreateFileW((deepest + L"\\leaf.txt").c_str(), GENERIC_WRITE, 0,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(leaf.valid()) << GetLastError();
  }
  remove(real_file_system(), top);
#else
  // Longer than PATH_MAX allows a path to be, made one folder at a time; the
  // walk gets fewer descriptors than the tree has levels.
  constexpr int kDepth = 300;
  constexpr const char* kName = "a_folder_of_twenty_c";
  int fd = ::open(tree.folder("top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < kDepth && fd >= 0; ++level) {
    ASSERT_EQ(::mkdirat(fd, kName, 0700), 0);
    const int next = ::openat(fd, kName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  const int leaf = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(leaf, 0);
  ::close(leaf);
  ::close(fd);
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit fewer = saved;
  fewer.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &fewer), 0);
  remove(real_file_system(), top);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  if (fs::exists(top)) {
    // What a failed walk leaves is beyond the temporary tree's own clean-up.
    std::system(("rm -rf '" + top.string() + "'").c_str());
  }
#endif
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_FALSE(fs::exists(top));
}

// A fault injected by path through the seam reaches the walk's steps: the file
// that cannot go keeps its folders, everything else goes.
TEST_F(TreeRemovalTest, AFaultInjectedByPathReachesTheStep) {
  class HeldFile : public ForwardingFileSystem {
   public:
    explicit HeldFile(path held) : ForwardingFileSystem(real_file_system()), held_(held) {}
    void remove_file(const path& p) override {
      if (p == held_) throw OsError::from_errno("remove file", EBUSY, {p});
      ForwardingFileSystem::remove_file(p);
    }

   private:
    path held_;
  } holder(tree.file("top/sub/held.pyd"));
  tree.file("top/sub/other.py");
  tree.file("top/a.txt");
  tree.file("top/more/b.txt");

  remove(holder, top);

  EXPECT_EQ(entries_below(top), (std::set<std::string>{"sub", "sub/held.pyd"}));
  EXPECT_EQ(failures.size(), 3u) << "the file, its folder and the top";
}

// A cut freezes the tree at any removed entry: each counts as one mutating call.
TEST_F(TreeRemovalTest, EachRemovedEntryIsOneMutatingCall) {
  const std::set<std::string> all = {"a.txt", "sub", "sub/b.txt"};
  for (std::size_t cut = 1; cut <= all.size() + 1; ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    fs::remove_all(top);
    tree.file("top/a.txt");
    tree.file("top/sub/b.txt");
    testing::CuttingFileSystem cutting(real_file_system());
    cutting.cut_at(cut);
    EXPECT_THROW(remove(cutting, top), testing::Cut);
    ASSERT_EQ(cutting.calls().size(), cut);
    EXPECT_EQ(cutting.calls().back().rfind("remove ", 0), 0u) << cutting.calls().back();
    EXPECT_EQ(entries_below(top).size(), all.size() + 1 - cut);
  }
}

// Someone who can write where the tree lies swaps a folder for a link to the
// outside right after the walk opened and listed it: the walk goes on in the
// folder it opened, wherever that now is, and nothing outside goes.
TEST_F(TreeRemovalTest, AFolderSwappedForALinkDuringTheWalkLeadsNowhere) {
  class Swapping : public ForwardingFileSystem {
   public:
    Swapping(path swapped, path aside, path target)
        : ForwardingFileSystem(real_file_system()),
          swapped_(swapped),
          aside_(aside),
          target_(target) {}
    std::vector<path> list_folder(const path& p) override {
      std::vector<path> names = ForwardingFileSystem::list_folder(p);
      if (p == swapped_) {
        fs::rename(p, aside_);
        linked = testing::create_folder_symlink(target_, p);
      }
      return names;
    }
    bool linked = false;

   private:
    path swapped_, aside_, target_;
  };
  const struct {
    const char* name;
    const char* swapped;
  } cases[] = {
      {"the top", "top"},
      {"a folder inside", "top/sub"},
      {"a folder two levels down", "top/sub/deeper"},
  };
  int skipped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(top);
    fs::remove_all(tree / "aside");
    failures.clear();
    // The outside holds what the walk would remove were it led there.
    for (const char* name : {"a.txt", "b.txt", "c.txt", "keep.txt", "sub/b.txt", "deeper/c.txt"}) {
      tree.file(std::string("outside/") + name, "precious");
    }
    tree.file("top/a.txt");
    tree.file("top/sub/b.txt");
    tree.file("top/sub/deeper/c.txt");
    const std::set<std::string> outside_before = entries_below(outside);
    Swapping swapping(tree / c.swapped, tree / "aside", outside);

    remove(swapping, top);

    if (!swapping.linked) {
      ++skipped;
      continue;
    }
    EXPECT_EQ(entries_below(outside), outside_before);
    EXPECT_EQ(real_file_system().entry_kind(tree / c.swapped), EntryKind::kLink);
  }
  if (skipped != 0)
    std::printf("cases skipped, as this system makes no folder links: %d\n", skipped);
}

}  // namespace
}  // namespace damsul
