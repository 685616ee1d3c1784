/*
 * Tests build_from_delta and build_app_from_delta against a base app that is installed fresh in a
 * temporary tree for each case. Each case writes a delta archive from NewFile lists through
 * delta_members and builds into the empty work folder. Install::build turns the outcome into "ok"
 * or the error's kind and message, so whole messages can be compared. Folders are snapshotted as
 * Tree maps: the built tree must equal what the files list, and the app folder must still equal
 * kBase. File-system wrappers count calls, cut the build before one of them, or report chosen
 * paths as links.
 */
#include "common/install/delta_build.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include "common/install/delta_install.h"
#include "common/install/delta_testing.h"
#include "common/install/release_order.h"

#include "common/crypto/sha256.h"
#include "common/testing/cutting_file_system.h"
#include "common/testing/links.h"
#include "common/testing/temp_tree.h"
#include "common/testing/zip_builder.h"
#include "common/text/utf8.h"

namespace damsul::install {
namespace {

namespace fs = std::filesystem;

// Relative path -> content, or "/" for a folder.
using Tree = std::map<std::string, std::string>;

// Maps every entry below `top` to its content, and each folder to "/", so that a built tree
// compares to kBase or to an expected map in one EXPECT_EQ; an extra or missing file or empty
// folder shows as a map difference.
Tree tree_below(const fs::path& top) {
  Tree found;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    // The generic form uses '/' on every platform, so the keys match manifest-style paths such as
    // "pkg/a.py".
    const std::string name = path_to_utf8(entry.path().lexically_relative(top).generic_u8string());
    found[name] = entry.is_directory() ? "/" : testing::read_file(entry.path());
  }
  return found;
}

using testing::delta_members;
using testing::NewFile;

// The base release as installed; pkg/big.bin holds 600000 'z' bytes, far more than the other
// files.
const Tree kBase = {{"main.py", "print(1)\n"},
                    {"config.py", "CONFIG = {'version': '1.0.0'}\n"},
                    {"pkg", "/"},
                    {"pkg/a.py", "def a(): pass\n"},
                    {"pkg/big.bin", std::string(600000, 'z')}};

// An installed base app in `app` and an empty folder `work` to build in.
class Install {
 public:
  // Each kBase entry becomes a file or folder below app, and work is made empty, as
  // build_from_delta requires of its target.
  Install() {
    for (const auto& [path, content] : kBase) {
      content == "/" ? tree.folder("app/" + path) : tree.file("app/" + path, content);
    }
    tree.folder("work");
  }

  // Builds from a delta of `members`: "ok" or the error's kind and message.
  std::string build(const std::vector<testing::ZipEntry>& members,
                    FileSystem& files = real_file_system()) {
    // The archive is written into the temporary root beside app and work, which is why the cut
    // test allows delta.zip at the top level.
    const ZipArchive delta(tree.file("delta.zip", testing::build_zip(members)));
    try {
      // The manifest is read from the same archive inside the try, so a bad manifest also comes
      // back as its kind and message.
      build_from_delta(files, delta, read_delta_manifest(delta), tree / "app", tree / "work");
      return "ok";
    } catch (const Error& e) {
      return e.kind() + ": " + e.message();
    }
  }

  testing::TempTree tree;
};

// Contents shipped in the delta itself: neither names a base file.
const NewFile kNewMain = {"main.py", "print(2)\n"};
const NewFile kNewConfig = {"config.py", "CONFIG = {'version': '2.0.0'}\n"};

TEST(DeltaBuildTest, TheNewAppIsBuiltExactlyFromTheBaseAndTheDelta) {
  Install install;
  // A base-taken file names its base path third; moved/a.py is a base file copied to a new path.
  const std::vector<NewFile> files = {
      kNewConfig,
      kNewMain,
      {"moved/a.py", kBase.at("pkg/a.py"), "pkg/a.py"},  // moved: taken from the base
      {"pkg/a.py", kBase.at("pkg/a.py"), "pkg/a.py"},
      {"pkg/big.bin", kBase.at("pkg/big.bin"), "pkg/big.bin"},
      {"pkg/new.py", "new\n"},
      {"pkg/same_new.py", "new\n"},  // one content, shipped once, written twice
  };
  // assets/empty is passed as the manifest's list of empty folders.
  EXPECT_EQ(install.build(delta_members(files, {"assets/empty"})), "ok");
  // The folders are the empty folder and its parent plus the parents of files: assets,
  // assets/empty, moved and pkg; each file path then adds its content.
  Tree expected = {{"assets", "/"}, {"assets/empty", "/"}, {"moved", "/"}, {"pkg", "/"}};
  for (const NewFile& f : files) expected[f.path] = f.content;
  EXPECT_EQ(tree_below(install.tree / "work"), expected);
  EXPECT_EQ(tree_below(install.tree / "app"), kBase);  // the base only read
}

TEST(DeltaBuildTest, AnInstalledAppThatIsNotTheBaseIsAMismatchAndABadDeltaIsDamaged) {
  const std::string mismatch = "DeltaBaseMismatch: 설치된 앱의 ";
  const std::string damaged = "DamagedArchiveError: ";
  // The base-taken file starts with an empty placeholder; with_base_content fills in the last
  // entry's content, so the manifest's size and digest for it are those of the base file.
  const std::vector<NewFile> from_base = {kNewConfig, kNewMain, {"pkg/a.py", "", "pkg/a.py"}};
  auto with_base_content = [](std::vector<NewFile> files, const std::string& content) {
    files.back().content = content;
    return files;
  };
  // Each case changes the fresh install, builds from its members and expects the exact outcome.
  // "def b(): pass\n" keeps the 14 bytes of "def a(): pass\n", so only the digest differs, while
  // "x" changes the size; each gives its own message.
  const struct {
    const char* name;
    std::function<void(testing::TempTree&)> change;
    std::vector<testing::ZipEntry> members;
    std::string outcome;
  } cases[] = {
      {"a base file edited, same size", [](auto& t) { t.file("app/pkg/a.py", "def b(): pass\n"); },
       delta_members(with_base_content(from_base, kBase.at("pkg/a.py"))),
       mismatch + "pkg/a.py: 내용이 다름"},
      {"a base file edited, another size", [](auto& t) { t.file("app/pkg/a.py", "x"); },
       delta_members(with_base_content(from_base, kBase.at("pkg/a.py"))),
       mismatch + "pkg/a.py: 크기가 다름"},
      {"a base file removed", [](auto& t) { fs::remove(t / "app/pkg/a.py"); },
       delta_members(with_base_content(from_base, kBase.at("pkg/a.py"))),
       mismatch + "pkg/a.py: 없거나 일반 파일이 아님"},
      {"a base file turned into a folder",
       [](auto& t) {
         fs::remove(t / "app/pkg/a.py");
         // A folder now stands where the base file was: something exists there, but it is no
         // regular file.
         t.folder("app/pkg/a.py");
       },
       delta_members(with_base_content(from_base, kBase.at("pkg/a.py"))),
       mismatch + "pkg/a.py: 없거나 일반 파일이 아님"},
      {"a base folder turned into a file",
       [](auto& t) {
         fs::remove_all(t / "app/pkg");
         // pkg becomes a regular file, so pkg/a.py no longer lies inside a real folder.
         t.file("app/pkg", "x");
       },
       delta_members(with_base_content(from_base, kBase.at("pkg/a.py"))),
       mismatch + "pkg/a.py: 실제 폴더 안에 있지 않음"},
      {"a content of other bytes", [](auto&) {},
       [] {
         auto members = delta_members({kNewConfig, kNewMain});
         // "6.6.6" has the length of "2.0.0", so only the digest tells the contents apart; the
         // message shows that index 1 holds kNewConfig's content.
         members[1].data = "CONFIG = {'version': '6.6.6'}\n";
         return members;
       }(),
       damaged + "the delta's member 'content/" + hex(sha256(kNewConfig.content)) +
           "' is not the content its manifest names"},
      {"a content cut short", [](auto&) {},
       [] {
         auto members = delta_members({kNewConfig, kNewMain});
         // One byte short is reported with the same message as other bytes.
         members[1].data.pop_back();
         return members;
       }(),
       damaged + "the delta's member 'content/" + hex(sha256(kNewConfig.content)) +
           "' is not the content its manifest names"},
      {"a content missing", [](auto&) {},
       [] {
         auto members = delta_members({kNewConfig, kNewMain});
         // Drops the last member, which the message shows is kNewMain's content.
         members.pop_back();
         return members;
       }(),
       damaged + "the delta lacks its member 'content/" + hex(sha256(kNewMain.content)) + "'"},
      {"a member the manifest does not take", [](auto&) {},
       [] {
         auto members = delta_members({kNewConfig, kNewMain});
         // A name outside the content folder is refused and quoted as it stands.
         members.push_back({.name = "../../outside.py", .data = "evil"});
         return members;
       }(),
       damaged + "the delta's member '../../outside.py' is no content its manifest takes"},
      {"a content twice", [](auto&) {},
       [] {
         auto members = delta_members({kNewConfig, kNewMain});
         // A second copy of kNewMain's content is reported as a member the manifest does not take.
         members.push_back(members.back());
         return members;
       }(),
       damaged + "the delta's member 'content/" + hex(sha256(kNewMain.content)) +
           "' is no content its manifest takes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh install for each case, so one case's change cannot carry into the next.
    Install install;
    c.change(install.tree);
    EXPECT_EQ(install.build(c.members), c.outcome);
  }
}

TEST(DeltaBuildTest, NoBaseFileIsReadThroughALink) {
  const std::vector<NewFile> files = {
      kNewConfig, kNewMain, {"pkg/a.py", kBase.at("pkg/a.py"), "pkg/a.py"}};
  {
    // The same bytes in a folder elsewhere, behind a link where `pkg` was.
    Install install;
    install.tree.file("elsewhere/a.py", kBase.at("pkg/a.py"));
    // pkg is replaced by a folder link to elsewhere, which holds the same bytes, so only the link
    // itself can make the build refuse.
    fs::remove_all(install.tree / "app/pkg");
    const fs::path elsewhere = install.tree / "elsewhere", link = install.tree / "app/pkg";
    // If neither a symbolic link nor a junction can be made, the test is skipped rather than
    // failed.
    if (!testing::create_folder_symlink(elsewhere, link) &&
        !testing::create_junction(elsewhere, link)) {
      GTEST_SKIP() << "no symbolic links here";
    }
    EXPECT_EQ(install.build(delta_members(files)),
              "DeltaBaseMismatch: 설치된 앱의 pkg/a.py: 실제 폴더 안에 있지 않음");
  }
#ifndef _WIN32
  Install install;
  install.tree.file("elsewhere/a.py", kBase.at("pkg/a.py"));
  fs::remove(install.tree / "app/pkg/a.py");
  // Here pkg stays a real folder, but a.py is a file link to identical bytes outside the app.
  fs::create_symlink(install.tree / "elsewhere/a.py", install.tree / "app/pkg/a.py");
  EXPECT_EQ(install.build(delta_members(files)),
            "DeltaBaseMismatch: 설치된 앱의 pkg/a.py: 없거나 일반 파일이 아님");
#endif
}

// The same where the system makes no links (Wine): what the file system calls a
// link is neither a real folder nor a base file.
TEST(DeltaBuildTest, NoBaseFileIsReadThroughWhatTheFileSystemCallsALink) {
  const std::vector<NewFile> files = {
      kNewConfig, kNewMain, {"pkg/a.py", kBase.at("pkg/a.py"), "pkg/a.py"}};
  const struct {
    const char* link;
    std::string outcome;
  } cases[] = {
      {"app/pkg", "DeltaBaseMismatch: 설치된 앱의 pkg/a.py: 실제 폴더 안에 있지 않음"},
      {"app/pkg/a.py", "DeltaBaseMismatch: 설치된 앱의 pkg/a.py: 없거나 일반 파일이 아님"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    Install install;
    // Wraps the real file system and reports the listed path as a link although it is a real
    // folder or file.
    testing::ReportedLinks reported(real_file_system());
    reported.links = {install.tree / c.link};
    EXPECT_EQ(install.build(delta_members(files), reported), c.outcome);
  }
}

TEST(DeltaBuildTest, AFolderThatHoldsSomethingIsNoPlaceToBuildIn) {
  Install install;
  // One left-over file makes work non-empty; only the message's wording is checked.
  install.tree.file("work/left_over.py");
  const std::string outcome = install.build(delta_members({kNewConfig, kNewMain}));
  EXPECT_NE(outcome.find("the folder to build the app in is not empty"), std::string::npos)
      << outcome;
}

// A process killed at any point of the building leaves the installed app as it
// was and nothing outside the folder it builds in.
TEST(DeltaBuildTest, ACutAtEveryMutatingCallTouchesOnlyTheFolderBuiltIn) {
  const std::vector<NewFile> files = {kNewConfig,
                                      kNewMain,
                                      {"moved/a.py", kBase.at("pkg/a.py"), "pkg/a.py"},
                                      {"pkg/big.bin", kBase.at("pkg/big.bin"), "pkg/big.bin"},
                                      {"pkg/new.py", "new\n"}};
  // A first, uncut build counts the mutating calls; each later run cuts before one of them.
  std::size_t calls = 0;
  {
    Install install;
    testing::CuttingFileSystem counting(real_file_system());
    ASSERT_EQ(install.build(delta_members(files, {"assets/empty"}), counting), "ok");
    calls = counting.calls().size();
  }
  // Guards against a count so small that the cut loop would check almost nothing.
  ASSERT_GT(calls, 5u);
  for (std::size_t n = 1; n <= calls; ++n) {
    Install install;
    testing::CuttingFileSystem cutting(real_file_system());
    cutting.cut_at(n);
    // EXPECT_THROW passing shows that Cut is not caught by Install::build's catch of Error.
    EXPECT_THROW(install.build(delta_members(files, {"assets/empty"}), cutting), testing::Cut);
    SCOPED_TRACE("cut before call " + std::to_string(n) + ": " + cutting.calls()[n - 1]);
    // At any cut point, app still equals kBase and the temporary root holds only app, work and
    // delta.zip.
    EXPECT_EQ(tree_below(install.tree / "app"), kBase);
    for (const auto& entry : fs::directory_iterator(install.tree.root())) {
      const std::string name = path_to_utf8(entry.path().filename());
      EXPECT_TRUE(name == "app" || name == "work" || name == "delta.zip") << name;
    }
  }
}

// A program's step: the installed app must state the base version before
// anything is built; the release rules read a delta's version from its manifest.
TEST(DeltaBuildTest, TheInstalledVersionComesFirstAndTheManifestStatesTheRelease) {
  const struct {
    const char* name;
    std::string installed_config;
    std::string outcome;
  } cases[] = {
      {"the base version", kBase.at("config.py"), "ok"},
      {"another installed version", "CONFIG = {'version': '1.5.0'}\n",
       "DeltaBaseMismatch: 설치된 앱은 v1.5.0, 델타는 v1.0.0 기준"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install install;
    // Only config.py's version differs between the cases: 1.5.0 against the manifest's from of
    // 1.0.0.
    install.tree.file("app/config.py", c.installed_config);
    const fs::path file =
        install.tree.file("delta.zip", testing::build_zip(delta_members({kNewConfig, kNewMain})));
    EXPECT_TRUE(is_delta_file(file));
    // The version read is the new release's, 2.0.0, not the base's 1.0.0.
    EXPECT_EQ(archive_version(file), "2.0.0");
    std::string outcome = "ok";
    try {
      build_app_from_delta(real_file_system(), OpenedDelta(file), install.tree / "app",
                           install.tree / "work");
    } catch (const Error& e) {
      outcome = e.kind() + ": " + e.message();
    }
    EXPECT_EQ(outcome, c.outcome);
    // A mismatch leaves work empty, while a successful build fills it.
    EXPECT_EQ(tree_below(install.tree / "work").empty(), outcome != "ok");
  }
}

}  // namespace
}  // namespace damsul::install
