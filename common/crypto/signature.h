// The check of a patch's detached signature: ECDSA P-256 over the SHA-256 of the
// whole archive, published as the base64 text of its DER form.
#pragma once

#include <string>
#include <string_view>

#include "common/crypto/der.h"
#include "common/crypto/sha256.h"
#include "common/crypto/update_key.h"
#include "common/base/error.h"

namespace damsul {

/// A patch whose signature is missing or does not prove that the key's owner
/// published it. The message begins "패치 서명 확인 실패".
class SignatureError : public Error {
 public:
  explicit SignatureError(const std::string& reason)
      : Error("SignatureError", "패치 서명 확인 실패: " + reason) {}
};

/// Throws SignatureError naming the cause unless `signature_text` is the base64
/// text of a DER ECDSA signature of `digest` made with the key of `key`.
void check_signature(const UpdateKey& key, const Sha256Digest& digest,
                     std::string_view signature_text);

/// Whether the platform takes `key` for verification: its point lies on the
/// curve (OpenSSL's public-key check; CNG's import validates it).
bool p256_key_usable(const UpdateKey& key);

/// The platform's verification: whether `signature` is one of `digest` by `key`.
/// Throws GeneralError when the platform cannot do the check at all.
bool verify_p256_signature(const UpdateKey& key, const Sha256Digest& digest,
                           const EcdsaSignature& signature);

}  // namespace damsul
