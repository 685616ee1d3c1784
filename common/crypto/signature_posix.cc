// OpenSSL's half of the signature check.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "common/crypto/signature.h"

namespace damsul {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

}  // namespace

bool p256_key_usable(const UpdateKey& key) {
  const auto* der = reinterpret_cast<const unsigned char*>(key.der().data());
  const std::unique_ptr<EVP_PKEY, KeyFree> public_key(
      d2i_PUBKEY(nullptr, &der, static_cast<long>(key.der().size())));
  if (!public_key) return false;
  const std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(
      EVP_PKEY_CTX_new(public_key.get(), nullptr));
  return context && EVP_PKEY_public_check(context.get()) == 1;
}

bool verify_p256_signature(const UpdateKey& key, const Sha256Digest& digest,
                           const EcdsaSignature& signature) {
  const auto* der = reinterpret_cast<const unsigned char*>(key.der().data());
  const std::unique_ptr<EVP_PKEY, KeyFree> public_key(
      d2i_PUBKEY(nullptr, &der, static_cast<long>(key.der().size())));
  if (!public_key) throw GeneralError("the public key could not be loaded (OpenSSL)");
  const std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(
      EVP_PKEY_CTX_new(public_key.get(), nullptr));
  if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1) {
    throw GeneralError("the signature check could not be started (OpenSSL)");
  }
  // 1 is a valid signature; 0 a wrong one, and below 0 one that does not even parse.
  return EVP_PKEY_verify(context.get(),
                         reinterpret_cast<const unsigned char*>(signature.der.data()),
                         signature.der.size(), digest.data(), digest.size()) == 1;
}

}  // namespace damsul
