// CNG's half of the signature check.
#include <cstring>
#include <vector>

#include "common/crypto/cng_win.h"
#include "common/crypto/signature.h"

namespace damsul {
namespace {

[[noreturn]] void failed(const char* call, NTSTATUS status) {
  throw_cng_failure("the signature check failed", call, status);
}

// BCRYPT_ECCPUBLIC_BLOB: the blob header, then X and Y.
std::vector<UCHAR> public_key_blob(const UpdateKey& key) {
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::vector<UCHAR> blob(sizeof header + key.point().size());
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key.point().data(), key.point().size());
  return blob;
}

}  // namespace

bool p256_key_usable(const UpdateKey& key) {
  CngProvider provider;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&provider.handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
    return false;
  }
  std::vector<UCHAR> blob = public_key_blob(key);
  CngKey public_key;
  return BCRYPT_SUCCESS(BCryptImportKeyPair(provider.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB,
                                            &public_key.handle, blob.data(),
                                            static_cast<ULONG>(blob.size()), 0));
}

bool verify_p256_signature(const UpdateKey& key, const Sha256Digest& digest,
                           const EcdsaSignature& signature) {
  CngProvider provider;
  NTSTATUS status =
      BCryptOpenAlgorithmProvider(&provider.handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) failed("BCryptOpenAlgorithmProvider", status);
  std::vector<UCHAR> blob = public_key_blob(key);
  CngKey public_key;
  status = BCryptImportKeyPair(provider.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &public_key.handle,
                               blob.data(), static_cast<ULONG>(blob.size()), 0);
  if (!BCRYPT_SUCCESS(status)) failed("BCryptImportKeyPair", status);
  Sha256Digest hashed = digest;
  std::string raw = signature.raw;
  status = BCryptVerifySignature(
      public_key.handle, nullptr, hashed.data(), static_cast<ULONG>(hashed.size()),
      reinterpret_cast<PUCHAR>(raw.data()), static_cast<ULONG>(raw.size()), 0);
  if (status == static_cast<NTSTATUS>(0xC000A000L)) return false;  // STATUS_INVALID_SIGNATURE
  if (!BCRYPT_SUCCESS(status)) failed("BCryptVerifySignature", status);
  return true;
}

}  // namespace damsul
