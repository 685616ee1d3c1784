#include "common/crypto/signature.h"

#include <optional>

#include "common/crypto/base64.h"

namespace damsul {

void check_signature(const UpdateKey& key, const Sha256Digest& digest,
                     std::string_view signature_text) {
  if (signature_text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    throw SignatureError("서명 파일이 비어 있음");
  }
  const std::optional<std::string> der = decode_base64(signature_text);
  if (!der) throw SignatureError("서명 파일이 base64 글이 아님");
  const std::optional<EcdsaSignature> signature = parse_ecdsa_signature(*der);
  if (!signature) throw SignatureError("서명의 형식이 잘못됨");
  if (!verify_p256_signature(key, digest, *signature)) {
    throw SignatureError("서명이 받은 파일과 맞지 않음(키 " + key.id() + ")");
  }
}

}  // namespace damsul
