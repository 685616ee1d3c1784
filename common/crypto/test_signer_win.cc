#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/crypto/base64.h"
#include "common/crypto/cng_win.h"
#include "common/crypto/der.h"
#include "common/crypto/test_signer.h"
#include "common/crypto/update_key.h"

namespace damsul::testing {
namespace {

std::string bytes_of_hex(std::string_view hex_text) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < hex_text.size(); at += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex_text.substr(at, 2)), nullptr, 16));
  }
  return bytes;
}

// BCRYPT_ECCPRIVATE_BLOB: the header, X, Y, then the private scalar.
std::vector<UCHAR> private_key_blob(const TestKey& key) {
  const std::string material =
      UpdateKey::from_pem(key.public_pem).point() + bytes_of_hex(key.private_hex);
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
  std::vector<UCHAR> blob(sizeof header + material.size());
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, material.data(), material.size());
  return blob;
}

}  // namespace

std::string sign_digest(const TestKey& key, const Sha256Digest& digest) {
  CngProvider provider;
  CngKey private_key;
  std::vector<UCHAR> blob = private_key_blob(key);
  Sha256Digest hashed = digest;
  std::string raw(64, '\0');
  ULONG length = 0;
  const bool signed_it =
      BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&provider.handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)) &&
      BCRYPT_SUCCESS(BCryptImportKeyPair(provider.handle, nullptr, BCRYPT_ECCPRIVATE_BLOB,
                                         &private_key.handle, blob.data(),
                                         static_cast<ULONG>(blob.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptSignHash(private_key.handle, nullptr, hashed.data(), hashed.size(),
                                    reinterpret_cast<PUCHAR>(raw.data()), raw.size(), &length, 0));
  if (!signed_it || length != raw.size()) throw std::runtime_error("test signing failed");
  return encode_base64(ecdsa_signature_der(raw));
}

}  // namespace damsul::testing
