/*
 * Turns a failure into the Korean advice the updater shows next. Each advice overload fills a
 * Facts record with the Windows code, the errno, flags for the exception subtype, and the
 * lower-cased kind and message. advice_for then returns the first row that matches, in a fixed
 * order. Type and code rows come before keyword rows, so a known cause wins over a word that
 * merely appears in a message.
 */
#include "updater/advice.h"

#include <optional>
#include <string_view>

#include "common/crypto/signature.h"
#include "common/crypto/update_key.h"
#include "common/install/release_order.h"

namespace updater {
namespace {

// What the rows look at, taken from either an error or an interruption.
struct Facts {
  // Empty when the error has no such code, and comparisons like win == 112u are then false.
  std::optional<std::uint32_t> win;
  std::optional<int> no;
  bool damaged_archive = false;
  bool bad_signature = false;
  bool unusable_key = false;
  bool wrong_version = false;
  std::string text;  // kind name, one space, message; lower case
};

// Lower case for the ASCII letters; the Korean keywords have no case.
std::string lower(std::string text) {
  // Multibyte UTF-8 sequences use bytes outside 'A'..'Z', so Hangul passes through untouched.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

bool is_permission_error(const Facts& f) { return f.no == 13 || f.no == 1; }

std::string advice_for(const Facts& f) {
  // The signature, version and key rows come first, so a refused signature whose message says
  // HTTPError or 손상 still gets the signature advice.
  if (f.bad_signature) {
    return "받은 업데이트가 공식 배포처에서 서명한 파일이 아니어서 적용하지 않았습니다. 앱은 "
           "바뀌지 "
           "않았습니다. 잠시 후 다시 시도하고, 계속되면 공식 홈페이지에서 '전체 다운로드'로 다시 "
           "설치해 주세요.";
  }
  if (f.wrong_version) {
    return "받은 업데이트가 설치된 버전보다 오래되었거나 안내된 버전과 달라 적용하지 "
           "않았습니다. 앱은 바뀌지 않았습니다. 계속되면 공식 홈페이지에서 최신 버전을 "
           "확인해 주세요.";
  }
  if (f.unusable_key) {
    return "설치 폴더의 업데이트 공개 키(_internal\\update_key.pem)를 읽을 수 없어 업데이트하지 "
           "않았습니다. 공식 홈페이지에서 '전체 다운로드'로 다시 설치해 주세요.";
  }
  if (f.win == 112u || f.win == 39u || f.no == 28) {
    return "디스크 공간이 부족합니다. C 드라이브 공간을 비운 뒤 다시 시도해 주세요.";
  }
  // Checked before the permission row because a sharing violation also reports errno 13 and would
  // otherwise get the access advice.
  if (f.win == 32u) {
    return "다른 프로그램이 설치 폴더의 파일을 쓰고 있습니다. 설치 폴더를 연 탐색기 창과 담슬 AI "
           "스튜디오 창을 모두 닫은 뒤 다시 시도해 주세요.";
  }
  if (f.win == 5u || is_permission_error(f)) {
    return "설치 폴더에 쓸 수 없습니다. 백신이 막고 있거나 권한이 없는 위치입니다. 백신의 차단 "
           "기록을 "
           "확인하거나 '전체 다운로드'로 다시 설치해 주세요.";
  }
  if (f.damaged_archive || contains_any(f.text, {"손상", "크기가"})) {
    return "받은 파일이 온전하지 않습니다. 인터넷 연결을 확인하고 다시 시도해 주세요.";
  }
  if (contains_any(f.text, {"urlerror", "timed out", "timeout", "getaddrinfo", "connection", "ssl",
                            "httperror", "다운로드"})) {
    return "서버에서 파일을 받지 못했습니다. 인터넷 연결을 확인하고 잠시 후 다시 시도해 주세요. "
           "회사·학교 "
           "네트워크라면 방화벽이 막을 수 있습니다.";
  }
  return "문제가 계속되면 '전체 다운로드'로 다시 설치해 주세요.";
}

}  // namespace

std::string advice(const damsul::Error& e) {
  Facts facts;
  facts.win = e.windows_code();
  facts.no = e.posix_errno();
  facts.damaged_archive = dynamic_cast<const damsul::DamagedArchiveError*>(&e) != nullptr;
  facts.bad_signature = dynamic_cast<const damsul::SignatureError*>(&e) != nullptr;
  facts.unusable_key = dynamic_cast<const damsul::UpdateKeyError*>(&e) != nullptr;
  facts.wrong_version = dynamic_cast<const damsul::install::VersionError*>(&e) != nullptr;
  facts.text = lower(e.kind() + " " + e.message());
  return advice_for(facts);
}

// An interruption sets no code or type flag, so only the keyword rows can apply.
std::string advice(const damsul::Interrupted& e) {
  Facts facts;
  facts.text = lower(e.kind() + " " + e.message());
  return advice_for(facts);
}

}  // namespace updater
