/*
 * Checks the Korean wording row by row: each signature fault with its cause and prefix, each
 * listed key fault with and without a file, and that other errors pass through user_message
 * unchanged.
 */
#include "common/install/trust_wording.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/text/utf8.h"

namespace damsul::install {
namespace {

// Rows with an empty detail show that faults other than kNotFetched and kMismatch leave the detail
// out. Each row is also checked through user_message to confirm the prefix.
TEST(TrustWordingTest, EverySignatureFaultHasItsKoreanCause) {
  const struct {
    SignatureFault fault;
    const char* detail;
    const char* cause;
  } rows[] = {
      {SignatureFault::kNotFetched, "HTTPError: HTTP Error 404: Not Found",
       "서명 파일을 받지 못함(HTTPError: HTTP Error 404: Not Found)"},
      {SignatureFault::kTooLarge, "", "서명 파일이 너무 큼"},
      {SignatureFault::kEmpty, "", "서명 파일이 비어 있음"},
      {SignatureFault::kNotBase64, "", "서명 파일이 base64 글이 아님"},
      {SignatureFault::kMalformed, "", "서명의 형식이 잘못됨"},
      {SignatureFault::kMismatch, "4bd9902ce0639c21",
       "서명이 받은 파일과 맞지 않음(키 4bd9902ce0639c21)"},
  };
  for (const auto& row : rows) {
    const SignatureError error(row.fault, row.detail);
    EXPECT_EQ(signature_cause(error), row.cause);
    EXPECT_EQ(user_message(error), std::string("패치 서명 확인 실패: ") + row.cause);
  }
}

TEST(TrustWordingTest, AKeyFailureNamesItsFileWhenItHasOne) {
  // A non-ASCII folder name checks that the path reaches the text through path_to_utf8 intact.
  const std::filesystem::path file = std::filesystem::path("설치") / "update_key.pem";
  const std::string named = "업데이트 공개 키를 쓸 수 없음(" + path_to_utf8(file) + "): ";
  const struct {
    UpdateKeyError error;
    std::string text;
  } rows[] = {
      {UpdateKeyError(KeyFault::kNotAFile, "", file), named + "파일이 아님"},
      {UpdateKeyError(KeyFault::kTooLarge, "", file), named + "너무 큼"},
      {UpdateKeyError(KeyFault::kNotPem, "", file), named + "PEM 공개 키(PUBLIC KEY)가 아님"},
      {UpdateKeyError(KeyFault::kOffCurve, "", file), named + "P-256 곡선 위의 점이 아님"},
      {UpdateKeyError(KeyFault::kNotThePinnedKey, "4bd9902ce0639c21", file),
       named + "이 프로그램에 들어 있는 키와 다름(키 4bd9902ce0639c21)"},
      {UpdateKeyError(KeyFault::kUnreadable, "OSError: [Errno 13] Permission denied", file),
       named + "OSError: [Errno 13] Permission denied"},
      // The key built into the program has no file.
      {UpdateKeyError(KeyFault::kNotP256),
       "업데이트 공개 키를 쓸 수 없음: ECDSA P-256 공개 키가 아님"},
  };
  // Both results must agree, since user_message hands an UpdateKeyError straight to key_failure
  // without a prefix of its own.
  for (const auto& row : rows) {
    EXPECT_EQ(key_failure(row.error), row.text);
    EXPECT_EQ(user_message(row.error), row.text);
  }
}

TEST(TrustWordingTest, OtherErrorsKeepTheirMessage) {
  // GeneralError and HttpError are neither signature nor key errors, so only their message comes
  // back, without their kind name.
  EXPECT_EQ(user_message(GeneralError("받은 크기가 0")), "받은 크기가 0");
  EXPECT_EQ(user_message(HttpError(404, "HTTP Error 404: Not Found")), "HTTP Error 404: Not Found");
}

}  // namespace
}  // namespace damsul::install
