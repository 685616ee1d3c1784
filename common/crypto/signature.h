// The check of a patch's detached signature: ECDSA P-256 over the SHA-256 of the
// whole archive, published as the base64 text of its DER form.
#pragma once

#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/crypto/der.h"
#include "common/crypto/sha256.h"
#include "common/crypto/update_key.h"

namespace damsul {

/// Why a signature does not prove its file.
enum class SignatureFault {
  kNotFetched,  // detail: the fetch's error, "{kind}: {message}"
  kTooLarge,
  kEmpty,
  kNotBase64,
  kMalformed,
  kMismatch,  // detail: the key's id
};

/// A file whose signature is missing or does not prove that the key's owner
/// published it. The message is for logs; the programs word the fault for users.
class SignatureError : public Error {
 public:
  explicit SignatureError(SignatureFault fault, std::string detail = {});
  SignatureFault fault() const { return fault_; }
  const std::string& detail() const { return detail_; }

 private:
  SignatureFault fault_;
  std::string detail_;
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
