/*
 * Checks that advice picks the expected row for each kind of failure. RowsInOrder builds errors
 * directly and compares the results with copies of every advice text. Its cases are chosen so that
 * two rows compete, such as a signature error whose message holds a network word, which pins down
 * the order of the rows. On Windows, RealWindowsErrors provokes genuine failures (a held file, a
 * locked region, a read-only file and a non-empty folder) and checks that the codes the
 * file-system layer reports reach the same rows.
 */
#include "updater/advice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "common/base/error.h"
#include "common/crypto/signature.h"
#include "common/crypto/update_key.h"

#ifdef _WIN32
#include "common/files/file_system.h"
#include "common/testing/temp_tree.h"
#include "common/windows/windows_api.h"
#endif

namespace updater {
namespace {

using damsul::OsError;

// Copies of the texts advice returns, so a change of wording on either side makes the rows fail.
const std::string kDiskFull =
    "디스크 공간이 부족합니다. C 드라이브 공간을 비운 뒤 다시 시도해 주세요.";
const std::string kInUse =
    "다른 프로그램이 설치 폴더의 파일을 쓰고 있습니다. 설치 폴더를 연 탐색기 창과 담슬 AI 스튜디오 "
    "창을 "
    "모두 닫은 뒤 다시 시도해 주세요.";
const std::string kNoAccess =
    "설치 폴더에 쓸 수 없습니다. 백신이 막고 있거나 권한이 없는 위치입니다. 백신의 차단 기록을 "
    "확인하거나 "
    "'전체 다운로드'로 다시 설치해 주세요.";
const std::string kDamaged =
    "받은 파일이 온전하지 않습니다. 인터넷 연결을 확인하고 다시 시도해 주세요.";
const std::string kNetwork =
    "서버에서 파일을 받지 못했습니다. 인터넷 연결을 확인하고 잠시 후 다시 시도해 주세요. 회사·학교 "
    "네트워크라면 방화벽이 막을 수 있습니다.";
const std::string kGeneral = "문제가 계속되면 '전체 다운로드'로 다시 설치해 주세요.";
const std::string kNotSigned =
    "받은 업데이트가 공식 배포처에서 서명한 파일이 아니어서 적용하지 않았습니다. 앱은 바뀌지 "
    "않았습니다. 잠시 후 다시 시도하고, 계속되면 공식 홈페이지에서 '전체 다운로드'로 다시 설치해 "
    "주세요.";
const std::string kBrokenKey =
    "설치 폴더의 업데이트 공개 키(_internal\\update_key.pem)를 읽을 수 없어 업데이트하지 "
    "않았습니다. 공식 홈페이지에서 '전체 다운로드'로 다시 설치해 주세요.";

// An OS error as a Windows call reports it: the code and its C-runtime errno.
OsError windows_os_error(std::uint32_t code, int posix) {
  // The message "system text" holds none of the keywords, so only the Windows code and errno
  // decide the row.
  return OsError("rename", posix, code, "system text", {"C:\\a"});
}

TEST(AdviceTest, RowsInOrder) {
  const struct {
    const char* name;
    std::function<std::string()> advise;
    // A reference is enough because every expected text is a namespace-scope constant that
    // outlives the table.
    const std::string& expected;
  } cases[] = {
      // A refused signature whose cause names the network or a damage: still the signature.
      {"signature not fetched",
       [] {
         // Both the SignatureFault and a message naming the network are ignored, because the
         // signature row is checked before any keyword row.
         return advice(
             damsul::SignatureError(damsul::SignatureFault::kNotFetched, "HTTPError: 다운로드"));
       },
       kNotSigned},
      {"signature of a damaged file",
       [] { return advice(damsul::SignatureError(damsul::SignatureFault::kMismatch, "손상")); },
       kNotSigned},
      {"key file unusable",
       [] { return advice(damsul::UpdateKeyError(damsul::KeyFault::kNotAFile)); }, kBrokenKey},
      {"win 112 disk full", [] { return advice(windows_os_error(112, ENOSPC)); }, kDiskFull},
      {"win 39 handle disk full", [] { return advice(windows_os_error(39, EINVAL)); }, kDiskFull},
      {"errno 28 without a Windows code",
       [] { return advice(OsError::with_message(28, "공간 부족: 필요 50MB")); }, kDiskFull},
      {"win 32 sharing violation, although errno 13",
       [] { return advice(windows_os_error(32, EACCES)); }, kInUse},
      {"win 5 access denied", [] { return advice(windows_os_error(5, EACCES)); }, kNoAccess},
      {"win 33 lock violation through errno 13",
       [] { return advice(windows_os_error(33, EACCES)); }, kNoAccess},
      {"errno 1 EPERM", [] { return advice(OsError::from_errno("rename", EPERM, {"/a"})); },
       kNoAccess},
      {"damaged archive whose message holds a network word",
       [] { return advice(damsul::DamagedArchiveError("connection ssl timeout")); }, kDamaged},
      {"general 받은 크기가 0", [] { return advice(damsul::GeneralError("받은 크기가 0")); },
       kDamaged},
      {"general 손상", [] { return advice(damsul::GeneralError("패치 파일이 손상됨")); }, kDamaged},
      {"general 다운로드 실패", [] { return advice(damsul::GeneralError("다운로드 실패")); },
       kNetwork},
      {"HTTPError with an empty message", [] { return advice(damsul::HttpError(404, "")); },
       kNetwork},
      {"URLError", [] { return advice(damsul::UrlError("name not resolved")); }, kNetwork},
      {"upper-case keyword in the message",
       [] { return advice(damsul::NetworkError("Error", "The read operation TIMED OUT")); },
       kNetwork},
      {"errno 104 connection reset",
       [] { return advice(OsError("read", ECONNRESET, {}, "Connection reset by peer", {})); },
       kNetwork},
      {"plain OS error with no known cause",
       [] { return advice(OsError::from_errno("open", ENOENT, {"/x"})); }, kGeneral},
      {"interruption", [] { return advice(damsul::Interrupted{}); }, kGeneral},
      {"unknown general error", [] { return advice(damsul::GeneralError("")); }, kGeneral},
  };
  for (const auto& c : cases) {
    // Names the failing row in the output, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.advise(), c.expected);
  }
}

#ifdef _WIN32
// Errors raised by real Windows calls reach the rows through their real codes.
TEST(AdviceTest, RealWindowsErrors) {
  damsul::testing::TempTree tree;
  auto& fs = damsul::real_file_system();

  const auto held = tree.file("held.txt");
  // Share mode 0 keeps every other open of the file out, so the rename below fails with a sharing
  // violation, Windows code 32.
  damsul::ScopedHandle holder(CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder.valid());
  try {
    fs.rename_no_replace(held, tree / "moved.txt");
    ADD_FAILURE() << "rename of a file held open without sharing succeeded";
  } catch (const OsError& e) {
    // The code reaches advice as win 32, which is checked before the errno 13 permission test.
    EXPECT_EQ(e.windows_code(), 32u) << e.message();
    EXPECT_EQ(e.posix_errno(), EACCES);
    EXPECT_EQ(advice(e), kInUse);
  }

  const auto locked = tree.file("locked.txt", "0123456789");
  damsul::ScopedHandle writer(CreateFileW(locked.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(writer.valid());
  // Locks bytes 0 to 9, the whole ten-byte content, through the first handle.
  ASSERT_TRUE(LockFile(writer.get(), 0, 0, 10, 0));
  damsul::ScopedHandle other(CreateFileW(locked.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(other.valid());
  // Both handles share the file, so both opens succeed and only the second lock of the same region
  // fails.
  ASSERT_FALSE(LockFile(other.get(), 0, 0, 10, 0)) << "a locked region was locked twice";
  // GetLastError is read at once, before another call can replace the lock failure's code.
  const OsError lock_violation = damsul::windows_error("read", GetLastError(), {locked});
  EXPECT_EQ(lock_violation.windows_code(), 33u);
  EXPECT_EQ(lock_violation.posix_errno(), EACCES);
  // Code 33 has no row of its own, so it reaches the access advice through errno 13.
  EXPECT_EQ(advice(lock_violation), kNoAccess);
  UnlockFile(writer.get(), 0, 0, 10, 0);

  const auto read_only = tree.file("read_only.txt");
  // Removing a read-only file is refused with access denied, code 5.
  damsul::testing::make_read_only(read_only);
  try {
    fs.remove_file(read_only);
    ADD_FAILURE() << "removal of a read-only file succeeded";
  } catch (const OsError& e) {
    EXPECT_EQ(e.windows_code(), 5u) << e.message();
    EXPECT_EQ(advice(e), kNoAccess);
  }

  const auto busy = tree.folder("busy");
  tree.file("busy/x");
  try {
    fs.remove_empty_folder(busy);
    ADD_FAILURE() << "removal of a folder with content succeeded";
  } catch (const OsError& e) {
    // Code 145 matches none of the code rows, so the general advice is expected.
    EXPECT_EQ(e.windows_code(), 145u) << e.message();
    EXPECT_EQ(advice(e), kGeneral);
  }
}
#endif

}  // namespace
}  // namespace updater
