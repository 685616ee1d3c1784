#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

#include "common/crypto/base64.h"
#include "common/crypto/test_signer.h"

namespace damsul::testing {

std::string sign_digest(const TestKey& key, const Sha256Digest& digest) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new_mem_buf(key.private_pem, -1),
                                                      BIO_free);
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> private_key(
      PEM_read_bio_PrivateKey(pem.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new(private_key.get(), nullptr), EVP_PKEY_CTX_free);
  std::string signature(128, '\0');
  std::size_t length = signature.size();
  if (!private_key || !context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                    digest.data(), digest.size()) != 1) {
    throw std::runtime_error("test signing failed");
  }
  signature.resize(length);
  return encode_base64(signature);
}

}  // namespace damsul::testing
