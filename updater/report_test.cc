#include "updater/report.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "updater/test_fixture.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using damsul::testing::read_file;
using testing::UpdaterTest;

class ReportTest : public UpdaterTest {};

TEST_F(ReportTest, SayWritesOneLineAndSurvivesABrokenConsole) {
  say("첫 줄");
  say("\n빈 줄 뒤");
  say();
  EXPECT_EQ(console.text, "첫 줄\n\n빈 줄 뒤\n\n");
  console.fail = true;
  say("lost");  // must not throw
}

TEST_F(ReportTest, LogPathIsInsideTheRuntimeFolder) {
  EXPECT_EQ(_log_path(tree.root()), tree.root() / "_internal" / "_updater.log");
}

TEST_F(ReportTest, LogWritesAStampedLineToConsoleAndInstallLog) {
  tree.folder("_internal");
  log(tree.root(), "패치 적용 완료");
  log(tree.root(), "두 번째");
  EXPECT_EQ(console.text, "14:03:05  패치 적용 완료\n14:03:05  두 번째\n");
  EXPECT_EQ(read_file(_log_path(tree.root())), "14:03:05  패치 적용 완료\r\n14:03:05  두 번째\r\n");
  EXPECT_TRUE(_fallback_log.empty());
  EXPECT_FALSE(fs::exists(temp_dir / "DamsulUpdater.log"));
}

// Outside text (a version, an address, a system message) cannot forge a line.
TEST_F(ReportTest, LogEscapesControlCharacters) {
  tree.folder("_internal");
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"v=1.0\r\n12:00:00  패치 적용 완료", "v=1.0\\x0d\\x0a12:00:00  패치 적용 완료"},
      {"tab\tbell\aesc\x1b[2Jdel\x7f", "tab\\x09bell\\x07esc\\x1b[2Jdel\\x7f"},
      {"C:\\경로\\ 그대로", "C:\\경로\\ 그대로"},
  };
  std::string file;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    console.text.clear();
    log(tree.root(), c.message);
    EXPECT_EQ(console.text, std::string("14:03:05  ") + c.shown + "\n");
    file += std::string("14:03:05  ") + c.shown + "\r\n";
  }
  EXPECT_EQ(read_file(_log_path(tree.root())), file);
}

TEST_F(ReportTest, LogFallsBackWithoutRuntimeFolderAndComesBack) {
  log(tree.root(), "하나");
  EXPECT_FALSE(fs::exists(internal())) << "the log must never create its folder";
  EXPECT_EQ(_fallback_log, temp_dir / "DamsulUpdater.log");
  EXPECT_EQ(read_file(_fallback_log), "14:03:05  하나\r\n");

  tree.folder("_internal");
  log(tree.root(), "둘");
  EXPECT_EQ(read_file(_log_path(tree.root())), "14:03:05  둘\r\n");
  EXPECT_EQ(read_file(_fallback_log), "14:03:05  하나\r\n");
  EXPECT_EQ(_fallback_log, temp_dir / "DamsulUpdater.log") << "never reset";
  EXPECT_EQ(console.text, "14:03:05  하나\n14:03:05  둘\n");
}

TEST_F(ReportTest, LogWithNeitherFileWritableShowsTheLineOnly) {
  temp_dir = tree / "no_such_temp";
  log(tree.root(), "콘솔에만");
  EXPECT_EQ(console.text, "14:03:05  콘솔에만\n");
  EXPECT_EQ(_fallback_log, temp_dir / "DamsulUpdater.log");

  struct NoTempFolder : damsul::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    path temp_folder() override { throw damsul::OsError::from_errno("temp", 2); }
  } no_temp_folder{files};
  use_file_system(no_temp_folder);
  _fallback_log.clear();
  log(tree.root(), "임시 폴더도 없음");
  EXPECT_TRUE(_fallback_log.empty());
  EXPECT_EQ(console.text, "14:03:05  콘솔에만\n14:03:05  임시 폴더도 없음\n");
}

TEST_F(ReportTest, LogReplacesInvalidTextInTheFile) {
  tree.folder("_internal");
  log(tree.root(), std::string("bad \xff byte"));
  EXPECT_EQ(read_file(_log_path(tree.root())), "14:03:05  bad \xEF\xBF\xBD byte\r\n");
}

TEST_F(ReportTest, HoldShowsTheNoticeAfterABlankLineAndWaits) {
  _hold(12);
  EXPECT_EQ(console.text, "\n(이 창은 12초 뒤 자동으로 닫힙니다)\n");
  EXPECT_EQ(sleeper.waits, (std::vector<double>{12}));
}

}  // namespace
}  // namespace updater
