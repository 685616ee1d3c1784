#include "common/crypto/update_key.h"

#include <fstream>

#include "common/crypto/base64.h"
#include "common/crypto/der.h"
#include "common/crypto/p256_curve.h"
#include "common/crypto/sha256.h"
#include "common/crypto/signature.h"
#include "common/text/utf8.h"

namespace damsul {
namespace {

constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
// A PEM public key is a few hundred bytes; anything much larger is not one.
constexpr std::streamsize kMostKeyFileBytes = 65536;

std::string read_key_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw UpdateKeyError("열 수 없음");
  std::string text(static_cast<std::size_t>(kMostKeyFileBytes) + 1, '\0');
  in.read(text.data(), kMostKeyFileBytes + 1);
  if (in.bad()) throw UpdateKeyError("읽을 수 없음");
  if (in.gcount() > kMostKeyFileBytes) throw UpdateKeyError("너무 큼");
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

UpdateKey UpdateKey::from_pem(std::string_view text) {
  const std::size_t begin = text.find(kBegin);
  const std::size_t end = begin == std::string_view::npos ? begin : text.find(kEnd, begin);
  if (end == std::string_view::npos) throw UpdateKeyError("PEM 공개 키(PUBLIC KEY)가 아님");
  const std::size_t body = begin + kBegin.size();
  const std::optional<std::string> der = decode_base64(text.substr(body, end - body));
  if (!der) throw UpdateKeyError("PEM 공개 키의 base64가 잘못됨");
  std::optional<std::string> point = p256_point_of_public_key(*der);
  if (!point) throw UpdateKeyError("ECDSA P-256 공개 키가 아님");
  UpdateKey key(*der, std::move(*point));
  // Found unusable now, before anything is ended, not at the first signature.
  if (!p256_point_on_curve(key.point()) || !p256_key_usable(key)) {
    throw UpdateKeyError("P-256 곡선 위의 점이 아님");
  }
  return key;
}

std::string UpdateKey::id() const { return hex(sha256(der_)).substr(0, 16); }

std::optional<UpdateKey> load_update_key(FileSystem& fs, const std::filesystem::path& file) {
  try {
    if (fs.entry_kind(file) == EntryKind::kMissing) return std::nullopt;
    if (fs.target_kind(file) != EntryKind::kFile) throw UpdateKeyError("파일이 아님");
    return UpdateKey::from_pem(read_key_file(file));
  } catch (const Error& e) {
    throw UpdateKeyError("업데이트 공개 키를 쓸 수 없음(" + path_to_utf8(file) +
                         "): " + e.message());
  }
}

}  // namespace damsul
