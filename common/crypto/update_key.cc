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
  if (!in) throw UpdateKeyError(KeyFault::kCannotOpen);
  std::string text(static_cast<std::size_t>(kMostKeyFileBytes) + 1, '\0');
  in.read(text.data(), kMostKeyFileBytes + 1);
  if (in.bad()) throw UpdateKeyError(KeyFault::kCannotRead);
  if (in.gcount() > kMostKeyFileBytes) throw UpdateKeyError(KeyFault::kTooLarge);
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string key_fault_text(KeyFault fault, const std::string& detail) {
  switch (fault) {
    case KeyFault::kNotAFile:
      return "not a file";
    case KeyFault::kCannotOpen:
      return "cannot be opened";
    case KeyFault::kCannotRead:
      return "cannot be read";
    case KeyFault::kTooLarge:
      return "too large";
    case KeyFault::kNotPem:
      return "no PEM public key (PUBLIC KEY)";
    case KeyFault::kBadBase64:
      return "the PEM public key's base64 is malformed";
    case KeyFault::kNotP256:
      return "no ECDSA P-256 public key";
    case KeyFault::kOffCurve:
      return "the point is not on the P-256 curve";
    case KeyFault::kNotThePinnedKey:
      return "not the key built into this program (key " + detail + ")";
    case KeyFault::kUnreadable:
      return detail;
  }
  return "unusable";
}

std::string key_error_message(KeyFault fault, const std::string& detail,
                              const std::filesystem::path& file) {
  const std::string where = file.empty() ? "" : " (" + path_to_utf8(file) + ")";
  return "update key unusable" + where + ": " + key_fault_text(fault, detail);
}

}  // namespace

UpdateKeyError::UpdateKeyError(KeyFault fault, std::string detail, std::filesystem::path file)
    : Error("UpdateKeyError", key_error_message(fault, detail, file)),
      fault_(fault),
      detail_(std::move(detail)),
      file_(std::move(file)) {}

UpdateKey UpdateKey::from_pem(std::string_view text) {
  const std::size_t begin = text.find(kBegin);
  const std::size_t end = begin == std::string_view::npos ? begin : text.find(kEnd, begin);
  if (end == std::string_view::npos) throw UpdateKeyError(KeyFault::kNotPem);
  const std::size_t body = begin + kBegin.size();
  const std::optional<std::string> der = decode_base64(text.substr(body, end - body));
  if (!der) throw UpdateKeyError(KeyFault::kBadBase64);
  std::optional<std::string> point = p256_point_of_public_key(*der);
  if (!point) throw UpdateKeyError(KeyFault::kNotP256);
  UpdateKey key(*der, std::move(*point));
  // Found unusable now, before anything is ended, not at the first signature.
  if (!p256_point_on_curve(key.point()) || !p256_key_usable(key)) {
    throw UpdateKeyError(KeyFault::kOffCurve);
  }
  return key;
}

std::string UpdateKey::id() const { return hex(sha256(der_)).substr(0, 16); }

std::optional<UpdateKey> load_update_key(FileSystem& fs, const std::filesystem::path& file) {
  try {
    if (fs.entry_kind(file) == EntryKind::kMissing) return std::nullopt;
    if (fs.target_kind(file) != EntryKind::kFile) throw UpdateKeyError(KeyFault::kNotAFile);
    return UpdateKey::from_pem(read_key_file(file));
  } catch (const UpdateKeyError& e) {
    throw UpdateKeyError(e.fault(), e.detail(), file);
  } catch (const Error& e) {
    throw UpdateKeyError(KeyFault::kUnreadable, e.kind() + ": " + e.message(), file);
  }
}

}  // namespace damsul
