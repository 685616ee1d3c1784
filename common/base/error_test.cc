/*
 * Tests the error kinds, codes and message layout, the interruption flag's once-only throw, and
 * that the real sleeper throws on a pending interruption instead of waiting.
 */
#include "common/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/base/interrupt.h"
#include "common/base/sleeper.h"

#ifdef _WIN32
#include "common/windows/windows_api.h"
#endif

namespace damsul {
namespace {

TEST(ErrorTest, OsErrorShowsOperationCodeSystemTextAndPaths) {
  // Two paths give the ": 'a' -> 'b'" form, and with no Windows code the errno appears in
  // parentheses.
  const OsError e = OsError::from_errno("rename", EEXIST, {"/x/app_bak", "/x/app"});
  EXPECT_EQ(e.kind(), "OSError");
  EXPECT_EQ(e.posix_errno(), EEXIST);
  EXPECT_FALSE(e.windows_code().has_value());
  EXPECT_EQ(e.message(), "rename failed: File exists (errno " + std::to_string(EEXIST) +
                             "): '/x/app_bak' -> '/x/app'");
  EXPECT_EQ(std::string(e.what()), "OSError: " + e.message());
}

TEST(ErrorTest, KindsAndCodes) {
  EXPECT_EQ(GeneralError("받은 크기가 0").kind(), "Error");
  EXPECT_EQ(DamagedArchiveError("bad").kind(), "DamagedArchiveError");
  EXPECT_EQ(UrlError("x").kind(), "URLError");
  EXPECT_EQ(HttpError(503, "").kind(), "HTTPError");
  EXPECT_EQ(HttpError(503, "").status(), 503);
  EXPECT_FALSE(GeneralError("x").posix_errno().has_value());
  // with_message keeps the given text as it is, with no operation prefix and no code suffix.
  const OsError space = OsError::with_message(28, "공간 부족");
  EXPECT_EQ(space.message(), "공간 부족");
  EXPECT_EQ(space.posix_errno(), 28);
  EXPECT_FALSE(space.windows_code().has_value());
}

TEST(ErrorTest, InterruptionIsNoError) {
  // Checked at compile time: a catch of std::exception can never swallow an interruption.
  static_assert(!std::is_base_of_v<std::exception, Interrupted>);
  EXPECT_EQ(Interrupted::kind(), "Interrupted");
  EXPECT_EQ(Interrupted::message(), "");
  // Requests the interruption by hand; the throwing check clears the flag, so the next check
  // passes.
  request_interrupt();
  EXPECT_THROW(throw_if_interrupted(), Interrupted);
  EXPECT_FALSE(interrupt_requested()) << "one Ctrl+C, one interruption";
  EXPECT_NO_THROW(throw_if_interrupted());
}

TEST(ErrorTest, RealSleeperNoticesAnInterruptionInsteadOfWaiting) {
  // The flag is checked before the first slice, so an hour-long sleep throws at once; that throw
  // clears the flag, so sleep(0) then returns.
  request_interrupt();
  EXPECT_THROW(real_sleeper().sleep(3600), Interrupted);
  EXPECT_NO_THROW(real_sleeper().sleep(0));
}

#ifdef _WIN32
TEST(ErrorTest, WindowsErrorCarriesTheCodeAndItsErrno) {
  // The C runtime's mapping turns this code into EACCES, while the message shows the Windows code
  // rather than the errno.
  const OsError e = windows_error("rename", ERROR_SHARING_VIOLATION, {L"C:\\a"});
  EXPECT_EQ(e.windows_code(), 32u);
  EXPECT_EQ(e.posix_errno(), EACCES);
  EXPECT_NE(e.message().find("(Windows error 32)"), std::string::npos) << e.message();
  EXPECT_NE(e.message().find("'C:\\a'"), std::string::npos) << e.message();
}
#endif

}  // namespace
}  // namespace damsul
