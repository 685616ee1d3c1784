/*
 * Checks the layout helpers against fixed cases: the settings version read from text and from an
 * app folder's config.py, the paths derived from a root or an app folder, the complete-app and
 * free-name tests, the pinned-key rules of load_install_key, the lock name's independence from
 * spelling, and the escaping of keep folder names. Most tests loop over a table of cases under
 * SCOPED_TRACE, so a failure names its case. Tests that touch the disk build their files in a
 * TempTree and use the real file system.
 */
#include "common/install/install_layout.h"

#include <gtest/gtest.h>

#include "common/crypto/test_signer.h"
#include "common/testing/links.h"
#include "common/testing/temp_tree.h"

namespace damsul::install {
namespace {

namespace fs = std::filesystem;

// The third case holds two entries and expects "a", so only the first entry counts. An empty
// quoted value falls back to UNKNOWN_VERSION, the same as having no entry at all.
TEST(InstallLayoutTest, VersionIsTheFirstEntryOfTheSettings) {
  const struct {
    const char* text;
    const char* version;
  } cases[] = {
      {"CONFIG = {\n    'version': '1.2.3',\n}\n", "1.2.3"},
      {"'version' :\t'2.0'", "2.0"},
      {"'version':'a'\n'version':'b'", "a"},
      {"\"version\": \"1.0\"", "0.0.0"},  // double quotes are no match
      {"'version': ''", "0.0.0"},
      {"", "0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(version_in_config(c.text), c.version);
  }
}

// The not-UTF-8 case does state 1.2.3 but still yields 0.0.0, so undecodable text is refused
// before any entry is looked for. The Korean comment shows that UTF-8 beyond ASCII is accepted.
TEST(InstallLayoutTest, AnAppsVersionComesFromSettingsThatDecode) {
  testing::TempTree tree;
  const struct {
    const char* name;
    std::string config;  // nothing written when empty
    const char* version;
  } cases[] = {
      {"stated", "CONFIG = {'version': '1.2.3'}\n", "1.2.3"},
      {"no settings file", "", "0.0.0"},
      {"not UTF-8", "# \xff\xfe\nCONFIG = {'version': '1.2.3'}\n", "0.0.0"},
      {"Korean comments are UTF-8", "# 설정\nCONFIG = {'version': '2.0'}\n", "2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh app folder, so a settings file written by one case never leaks
    // into the next.
    fs::remove_all(tree / "app");
    tree.folder("app");
    if (!c.config.empty()) tree.file("app/config.py", c.config);
    EXPECT_EQ(app_version(tree / "app"), c.version);
  }
}

// Both constructors must land on the same root and the same siblings under _internal. The Korean
// root name makes the paths carry characters beyond ASCII.
TEST(InstallLayoutTest, PathsOfOneInstallFromItsRootOrItsApp) {
  const fs::path root = fs::path("C:") / "담슬";
  const InstallPaths from_root = InstallPaths::of_root(root);
  const InstallPaths from_app = InstallPaths::around_app(root / "_internal" / "app");
  EXPECT_EQ(from_root.root(), root);
  EXPECT_EQ(from_app.root(), root);
  EXPECT_EQ(from_root.check_backup, root / "_internal" / "app_backup");
  EXPECT_EQ(from_app.key_file, root / "_internal" / "update_key.pem");
  EXPECT_EQ(from_app.work, root / "_internal" / "app_upd");
}

TEST(InstallLayoutTest, ACompleteAppFolderIsARealFolderWithTheEntryScript) {
  testing::TempTree tree;
  tree.file("complete/main.py");
  tree.file("incomplete/config.py");
  tree.file("outside/main.py");
  FileSystem& fs = real_file_system();
  EXPECT_TRUE(is_complete_app_folder(fs, tree / "complete"));
  EXPECT_FALSE(is_complete_app_folder(fs, tree / "incomplete"));
  EXPECT_FALSE(is_complete_app_folder(fs, tree / "missing"));
  // This block runs only where the test can make a folder link. It shows that the two tests
  // differ: has_app follows the link to outside/main.py, while is_complete_app_folder refuses the
  // link itself.
  if (testing::create_folder_symlink(tree / "outside", tree / "linked")) {
    EXPECT_TRUE(has_app(fs, tree / "linked"));  // the sentinel follows links
    EXPECT_FALSE(is_complete_app_folder(fs, tree / "linked"));
  }
}

TEST(InstallLayoutTest, AFreeNameBesideWhatIsTaken) {
  testing::TempTree tree;
  FileSystem& fs = real_file_system();
  EXPECT_EQ(free_name_beside(fs, tree / "app_upd"), tree / "app_upd");
  tree.folder("app_upd");
  // With both app_upd and app_upd.1 taken, the first free name is app_upd.2, so the search counts
  // past every taken suffix.
  tree.file("app_upd.1");
  EXPECT_EQ(free_name_beside(fs, tree / "app_upd"), tree / "app_upd.2");
}

// A build that pins the release key asks for a signature whatever the install
// holds, and refuses a key file with another key.
TEST(InstallLayoutTest, APinnedKeyCannotBeTurnedOffOrSwapped) {
  testing::TempTree tree;
  FileSystem& fs = real_file_system();
  const InstallPaths paths = InstallPaths::of_root(tree.root());
  tree.folder("_internal");
  const std::string pinned = testing::test_key().public_pem;
  const UpdateKey expected = UpdateKey::from_pem(pinned);
  const struct {
    const char* name;
    const char* key_file;  // nothing: no key file
    std::string pin;
    std::string outcome;
  } cases[] = {
      {"not pinned, no file: no signature asked", nullptr, "", "none"},
      {"not pinned, a file", testing::test_key().public_pem, "", expected.id()},
      {"pinned, the key file deleted", nullptr, pinned, expected.id()},
      {"pinned, the same key in the file", testing::test_key().public_pem, pinned, expected.id()},
      {"pinned, another key in the file", testing::other_test_key().public_pem, pinned,
       "UpdateKeyError"},
      {"pinned, no key in the file", "junk", pinned, "UpdateKeyError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The key file is removed before each case, so a case with nullptr really has no file;
    // fs::remove just returns false when nothing is there.
    fs::remove(paths.key_file);
    if (c.key_file) tree.file("_internal/update_key.pem", c.key_file);
    std::string outcome;
    // An UpdateKeyError becomes its kind() string, so a refusal compares like a key id. "none"
    // stands for no signature being asked.
    try {
      const std::optional<UpdateKey> key = load_install_key(fs, paths, c.pin);
      outcome = key ? key->id() : "none";
    } catch (const UpdateKeyError& e) {
      outcome = e.kind();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(InstallLayoutTest, OneLockNameForEverySpellingOfTheRoot) {
  testing::TempTree tree;
  tree.folder("install");
  // A trailing "." and an empty component spell the same folder, so they must give the same name,
  // while another folder must give another.
  EXPECT_EQ(install_lock_name(tree / "install"), install_lock_name(tree / "install" / "." / ""));
  EXPECT_NE(install_lock_name(tree / "install"), install_lock_name(tree / "other"));
}

// The domain before the backslash is dropped, and '.', '_' and '-' stay. Every other byte becomes
// %XX in upper-case hex, so each UTF-8 byte of the Korean name is escaped on its own, e.g. \xed
// becomes %ED.
TEST(InstallLayoutTest, TheKeepFolderIsNamedAfterTheAccount) {
  const InstallPaths paths = InstallPaths::of_root("root");
  const struct {
    const char* user;
    const char* name;
  } cases[] = {
      {"1000", "download_1000"},
      {"DESKTOP-7\\Kim.S_1-a", "download_Kim.S_1-a"},
      {"\xed\x99\x8d", "download_%ED%99%8D"},  // a Korean name, as UTF-8
      {"a b/c", "download_a%20b%2Fc"},
      {"", "download_%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(kept_download_folder(paths, c.user), paths.runtime / c.name);
  }
}

}  // namespace
}  // namespace damsul::install
