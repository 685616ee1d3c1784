#include "updater/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <system_error>

#ifdef _WIN32
#include "common/windows/windows_api.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/base/error.h"
#include "common/process/process_snapshot.h"
#include "common/text/utf8.h"
#include "updater/test_fixture.h"

namespace updater {
namespace {

class ReportTest : public UpdaterTest {};

// The name of this user's fallback log, found out apart from the code under test.
std::string own_fallback_log_name() {
#ifdef _WIN32
  wchar_t name[257];
  DWORD length = 257;
  if (!GetUserNameW(name, &length)) return "(no user name)";
  std::string file_name = "DamsulUpdater-";
  file_name += damsul::wide_to_utf8(name);
  return file_name + ".log";
#else
  return "DamsulUpdater-" + std::to_string(::getuid()) + ".log";
#endif
}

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
  EXPECT_TRUE(fs::is_empty(temp_dir));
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
  EXPECT_EQ(_fallback_log, temp_dir / own_fallback_log_name());
  EXPECT_EQ(read_file(_fallback_log), "14:03:05  하나\r\n");

  tree.folder("_internal");
  log(tree.root(), "둘");
  EXPECT_EQ(read_file(_log_path(tree.root())), "14:03:05  둘\r\n");
  EXPECT_EQ(read_file(_fallback_log), "14:03:05  하나\r\n");
  EXPECT_EQ(_fallback_log, temp_dir / own_fallback_log_name()) << "never reset";
  EXPECT_EQ(console.text, "14:03:05  하나\n14:03:05  둘\n");
}

TEST_F(ReportTest, LogWithNeitherFileWritableShowsTheLineOnly) {
  temp_dir = tree / "no_such_temp";
  log(tree.root(), "콘솔에만");
  EXPECT_EQ(console.text, "14:03:05  콘솔에만\n");
  EXPECT_TRUE(_fallback_log.empty()) << "no file is named that holds nothing";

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

// The shared temporary folder may hold another account's file under the name
// this user's fallback log would have (made first, to read along or to swallow
// the log), or a link or a pipe there: the line then shows on the console only,
// and nothing there is written or named as the record.
TEST_F(ReportTest, AFallbackLogThatIsNotThisUsersOwnIsNeverWritten) {
  const fs::path fallback = temp_dir / _fallback_log_name(damsul::current_user());
  struct OthersFile : damsul::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    bool owned_by_this_user(const path& p) override {
      return p != planted && ForwardingFileSystem::owned_by_this_user(p);
    }
    fs::path planted;
  } others_file{files};
  others_file.planted = fallback;
  const fs::path own_file = tree.file("own.txt", "own");
  const struct {
    const char* name;
    std::function<bool()> plant;  // false when this system cannot make it
    damsul::FileSystem* through;
  } cases[] = {
      {"a file the system says is another account's",
       [&] {
         std::ofstream out(fallback);
         out << "theirs";
         return static_cast<bool>(out);
       },
       &others_file},
      {"a link to a file of this user",
       [&] {
         std::error_code ec;
         fs::create_symlink(own_file, fallback, ec);
         return !ec && fs::is_symlink(fs::symlink_status(fallback, ec));
       },
       &files},
#ifndef _WIN32
      {"a named pipe", [&] { return ::mkfifo(fallback.c_str(), 0666) == 0; }, &files},
      {"a file of another account (uid 65534)",
       [&] {
         if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0) {
           return false;
         }
         fs::permissions(temp_dir, fs::perms::all | fs::perms::sticky_bit);
         return std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c "
                             "\"printf theirs > '" +
                             fallback.string() + "'\"")
                                .c_str()) == 0;
       },
       &files},
#endif
  };
  int skipped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(fallback, ec);
    _fallback_log.clear();
    console.text.clear();
    if (!c.plant()) {
      ++skipped;
      continue;
    }
    const auto planted = fs::symlink_status(fallback).type();
    use_file_system(*c.through);

    log(tree.root(), "콘솔에만");

    EXPECT_EQ(console.text, "14:03:05  콘솔에만\n");
    EXPECT_TRUE(_fallback_log.empty()) << _fallback_log;
    EXPECT_EQ(fs::symlink_status(fallback).type(), planted);
    if (planted == fs::file_type::regular) {
      EXPECT_EQ(read_file(fallback), "theirs");
    }
    EXPECT_EQ(read_file(own_file), "own");
  }
  // Links need a privilege on Windows (and Wine makes none); another account
  // needs root and setpriv.
  if (skipped != 0) std::printf("cases skipped, as this system cannot plant them: %d\n", skipped);
}

// Another account's log under the old shared name, or under its own name, is
// none of this user's business: this user's lines go to a file of their own.
TEST_F(ReportTest, EachUserHasAFallbackLogOfTheirOwn) {
  tree.file("system_temp/DamsulUpdater.log", "an older shared log");
  log(tree.root(), "하나");
  EXPECT_EQ(_fallback_log, temp_dir / own_fallback_log_name());
  EXPECT_EQ(read_file(temp_dir / "DamsulUpdater.log"), "an older shared log");
  EXPECT_EQ(_fallback_log_name("PC\\anna"), "DamsulUpdater-anna.log");
  EXPECT_EQ(_fallback_log_name("PC\\홍길동"), "DamsulUpdater-홍길동.log");
  EXPECT_EQ(_fallback_log_name("1000"), "DamsulUpdater-1000.log");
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
