/*
 * Tests `check_writable` and `check_space` on real files under the fixture's tree. They go through
 * a forwarding file system that can refuse the probe's file, records folder creations and can
 * report made-up free space. The fake process list gives this process id 4242, so its probe folder
 * is `_upd_probe_4242`.
 */
#include "updater/preflight.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "common/base/error.h"
#include "common/text/utf8.h"
#include "updater/advice.h"
#include "updater/fake_processes.h"
#include "updater/test_fixture.h"

namespace updater {
namespace {

constexpr std::uint64_t kMiB = 1048576;

// The test's file system, watched or changed where a test asks: the probe's file
// refused (as a virus scanner may), folder creations seen, free space made up.
class PreflightFileSystem : public damsul::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  void append(const path& p, std::string_view bytes) override {
    // Any file named `t` is refused, which is the file `check_writable` appends to in its probe;
    // the error carries POSIX EACCES and Windows code 5.
    if (refuse_probe_file && p.filename() == "t") {
      throw damsul::OsError("open", EACCES, 5, "Access is denied", {p});
    }
    ForwardingFileSystem::append(p, bytes);
  }
  void create_new_folder(const path& p) override {
    // Recorded before forwarding, so a creation that fails still shows in `created`.
    created.push_back(p);
    ForwardingFileSystem::create_new_folder(p);
  }
  std::uint64_t free_space(const path& folder) override {
    // With no function set, the real volume is asked.
    return space ? space(folder) : ForwardingFileSystem::free_space(folder);
  }

  bool refuse_probe_file = false;
  std::vector<path> created;
  std::function<std::uint64_t(const path&)> space;
};

class PreflightTest : public testing::UpdaterTest {
 protected:
  PreflightTest() {
    processes.own = 4242;
    // The own id names the probe and is spared by the cleanup of ended probes; ids never added to
    // `processes` count as ended.
    os().processes = &processes;
    use_file_system(file_system);
  }
  fs::path probe() const { return internal() / "_upd_probe_4242"; }

  testing::FakeProcesses processes;
  PreflightFileSystem file_system{files};
};

TEST_F(PreflightTest, WritableRuntimeFolderLeavesNoProbeBehind) {
  tree.folder("_internal");
  check_writable(tree.root());
  EXPECT_EQ(file_system.created, std::vector<fs::path>{probe()});
  EXPECT_FALSE(fs::exists(probe()));
  EXPECT_TRUE(sleeper.waits.empty());
  EXPECT_TRUE(console.text.empty());
}

TEST_F(PreflightTest, MissingRuntimeFolderIsAGeneralErrorNamingTheRootAsPassed) {
  // The root is passed as `sub/..`, and the message must name it as passed, not in normalized
  // form.
  const fs::path passed = tree.root() / "sub" / "..";
  tree.folder("sub");
  try {
    check_writable(passed);
    FAIL() << "no error";
  } catch (const damsul::Error& e) {
    EXPECT_EQ(e.kind(), "Error");
    EXPECT_EQ(e.message(), "설치 폴더가 아닙니다(_internal 없음): " + damsul::path_to_utf8(passed));
  }
  tree.file("_internal");  // a file of that name is no runtime folder either
  EXPECT_THROW(check_writable(tree.root()), damsul::GeneralError);
}

TEST_F(PreflightTest, LeftoverProbeFailsWithFileExistsAndIsKept) {
  // A leftover under this run's own id is not cleaned up, so creating the probe fails with EEXIST
  // and the earlier file keeps its contents.
  tree.file("_internal/_upd_probe_4242/t", "from an earlier run");
  try {
    check_writable(tree.root());
    FAIL() << "no error";
  } catch (const damsul::OsError& e) {
    EXPECT_EQ(e.posix_errno(), EEXIST);
  }
  EXPECT_EQ(damsul::testing::read_file(probe() / "t"), "from an earlier run");
}

// A killed run's probe would otherwise stay for ever.
TEST_F(PreflightTest, ProbesOfEndedRunsAreRemovedOthersKept) {
  // Probe 88 belongs to a listed process and stays; 77 is unlisted and goes. `_x` and the bare
  // `_upd_probe_` hold no number and are skipped.
  processes.add(88, 1, "damsulupdater.exe");  // another updater, still probing
  tree.file("_internal/_upd_probe_77/t", "x");
  tree.file("_internal/_upd_probe_88/t", "x");
  tree.file("_internal/_upd_probe_x/t", "x");
  tree.file("_internal/_upd_probe_/t", "x");
  check_writable(tree.root());
  EXPECT_FALSE(fs::exists(internal() / "_upd_probe_77"));
  EXPECT_TRUE(fs::exists(internal() / "_upd_probe_88" / "t"));
  EXPECT_TRUE(fs::exists(internal() / "_upd_probe_x" / "t"));
  EXPECT_TRUE(fs::exists(internal() / "_upd_probe_" / "t"));
  EXPECT_FALSE(fs::exists(probe()));
}

TEST_F(PreflightTest, ProbeFileThatCannotBeWrittenIsRemovedBeforeTheErrorRises) {
  tree.folder("_internal");
  file_system.refuse_probe_file = true;
  try {
    check_writable(tree.root());
    FAIL() << "no error";
  } catch (const damsul::OsError& e) {
    EXPECT_EQ(e.windows_code(), 5u);
    // `advice` maps the refused write to the install-folder message, which must open the advice
    // text.
    EXPECT_EQ(advice(e).rfind("설치 폴더에 쓸 수 없습니다.", 0), 0u);
  }
  EXPECT_FALSE(fs::exists(probe()));
}

TEST_F(PreflightTest, SpaceShortfallIsAnOsErrorWithNumber28) {
  tree.folder("_internal");
  const struct {
    const char* name;
    std::uint64_t free;
    std::uint64_t need;
    const char* message;  // nullptr: passes
  } cases[] = {
      {"exactly enough", 50 * kMiB, 50 * kMiB, nullptr},
      {"one byte short", 50 * kMiB - 1, 50 * kMiB, "남은 공간 49MB, 필요 50MB"},
      {"nothing free", 0, 1, "남은 공간 0MB, 필요 0MB"},
      {"plenty", 10'000 * kMiB, 123, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::path> asked;
    file_system.space = [&](const fs::path& folder) {
      asked.push_back(folder);
      return c.free;
    };
    if (!c.message) {
      EXPECT_NO_THROW(check_space(tree.root(), c.need));
    } else {
      try {
        check_space(tree.root(), c.need);
        ADD_FAILURE() << "no error";
      } catch (const damsul::OsError& e) {
        EXPECT_EQ(e.kind(), "OSError");
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.posix_errno(), 28);
        EXPECT_EQ(e.windows_code(), std::nullopt);
        EXPECT_EQ(advice(e).rfind("디스크 공간이 부족합니다.", 0), 0u);
      }
    }
    // Each case asks for the free space of `_internal` exactly once.
    EXPECT_EQ(asked, std::vector<fs::path>{internal()});
  }
}

TEST_F(PreflightTest, FailingSpaceQuerySkipsTheTest) {
  file_system.space = [](const fs::path& folder) -> std::uint64_t {
    throw damsul::OsError::from_errno("statvfs", ENOENT, {folder});
  };
  // No volume holds the largest 64-bit number of bytes; the check passes only because the query
  // throws.
  EXPECT_NO_THROW(check_space(tree.root(), ~std::uint64_t{0}));
}

TEST_F(PreflightTest, RealSpaceQueryOfTheRuntimeFolder) {
  tree.folder("_internal");
  EXPECT_NO_THROW(check_space(tree.root(), 1));
  // A real volume has more than 1 byte free but never the largest 64-bit number of bytes.
  EXPECT_THROW(check_space(tree.root(), ~std::uint64_t{0}), damsul::OsError);
}

}  // namespace
}  // namespace updater
