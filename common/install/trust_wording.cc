/*
 * Turns signature and update-key errors into Korean text for users. user_message picks the wording
 * by the error's dynamic type. signature_cause and key_cause map each fault to a cause.
 * key_failure wraps a key cause with the key file's path when there is one. Any other error keeps
 * its own message.
 */
#include "common/install/trust_wording.h"

#include "common/text/utf8.h"

namespace damsul::install {

// Only kNotFetched and kMismatch put the error's detail into the text, in parentheses; every other
// fault drops it.
std::string signature_cause(const SignatureError& e) {
  switch (e.fault()) {
    case SignatureFault::kNotFetched:
      return "서명 파일을 받지 못함(" + e.detail() + ")";
    case SignatureFault::kTooLarge:
      return "서명 파일이 너무 큼";
    case SignatureFault::kEmpty:
      return "서명 파일이 비어 있음";
    case SignatureFault::kNotBase64:
      return "서명 파일이 base64 글이 아님";
    case SignatureFault::kMalformed:
      return "서명의 형식이 잘못됨";
    case SignatureFault::kMismatch:
      return "서명이 받은 파일과 맞지 않음(키 " + e.detail() + ")";
  }
  // Reached only when the fault matches no case, such as a value outside the listed enumerators;
  // the error's own message is then the cause.
  return e.message();
}

namespace {

// kUnreadable returns the detail alone as the cause, so the system's text (e.g. "OSError: [Errno
// 13] Permission denied") stands after the colon unchanged.
std::string key_cause(const UpdateKeyError& e) {
  switch (e.fault()) {
    case KeyFault::kNotAFile:
      return "파일이 아님";
    case KeyFault::kCannotOpen:
      return "열 수 없음";
    case KeyFault::kCannotRead:
      return "읽을 수 없음";
    case KeyFault::kTooLarge:
      return "너무 큼";
    case KeyFault::kNotPem:
      return "PEM 공개 키(PUBLIC KEY)가 아님";
    case KeyFault::kBadBase64:
      return "PEM 공개 키의 base64가 잘못됨";
    case KeyFault::kNotP256:
      return "ECDSA P-256 공개 키가 아님";
    case KeyFault::kOffCurve:
      return "P-256 곡선 위의 점이 아님";
    case KeyFault::kNotThePinnedKey:
      return "이 프로그램에 들어 있는 키와 다름(키 " + e.detail() + ")";
    case KeyFault::kUnreadable:
      return e.detail();
  }
  return e.message();
}

}  // namespace

std::string key_failure(const UpdateKeyError& e) {
  // Appends: GCC 12 misreads the concatenation's copies as overlapping.
  std::string text = "업데이트 공개 키를 쓸 수 없음";
  // A key with no file, such as the one built into the program, gets no parentheses: "업데이트 공개 키를 쓸
  // 수 없음: …".
  if (!e.file().empty()) {
    text += '(';
    text += path_to_utf8(e.file());
    text += ')';
  }
  text += ": ";
  text += key_cause(e);
  return text;
}

std::string user_message(const Error& e) {
  // The "패치 서명 확인 실패: " prefix is added here rather than in signature_cause, so signature_cause
  // can also be shown on its own.
  if (const auto* signature = dynamic_cast<const SignatureError*>(&e)) {
    return "패치 서명 확인 실패: " + signature_cause(*signature);
  }
  if (const auto* key = dynamic_cast<const UpdateKeyError*>(&e)) return key_failure(*key);
  return e.message();
}

}  // namespace damsul::install
