#include "common/crypto/signature.h"

#include <optional>

#include "common/crypto/base64.h"

namespace damsul {
namespace {

std::string signature_fault_text(SignatureFault fault, const std::string& detail) {
  switch (fault) {
    case SignatureFault::kNotFetched:
      return "the signature file could not be fetched (" + detail + ")";
    case SignatureFault::kTooLarge:
      return "the signature file is too large";
    case SignatureFault::kEmpty:
      return "the signature file is empty";
    case SignatureFault::kNotBase64:
      return "the signature file is not base64 text";
    case SignatureFault::kMalformed:
      return "the signature is malformed";
    case SignatureFault::kMismatch:
      return "the signature does not match the file (key " + detail + ")";
  }
  return "the signature is refused";
}

}  // namespace

SignatureError::SignatureError(SignatureFault fault, std::string detail)
    : Error("SignatureError", signature_fault_text(fault, detail)),
      fault_(fault),
      detail_(std::move(detail)) {}

void check_signature(const UpdateKey& key, const Sha256Digest& digest,
                     std::string_view signature_text) {
  if (signature_text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    throw SignatureError(SignatureFault::kEmpty);
  }
  const std::optional<std::string> der = decode_base64(signature_text);
  if (!der) throw SignatureError(SignatureFault::kNotBase64);
  const std::optional<EcdsaSignature> signature = parse_ecdsa_signature(*der);
  if (!signature) throw SignatureError(SignatureFault::kMalformed);
  if (!verify_p256_signature(key, digest, *signature)) {
    throw SignatureError(SignatureFault::kMismatch, key.id());
  }
}

}  // namespace damsul
