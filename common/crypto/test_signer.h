// Signing for tests: two fixed P-256 key pairs made for tests only, and
// signatures made with them as the release publisher makes them.
#pragma once

#include <string>
#include <string_view>

#include "common/crypto/sha256.h"

namespace damsul::testing {

struct TestKey {
  const char* private_pem;  // PKCS#8
  const char* public_pem;   // SubjectPublicKeyInfo, what an install carries
  const char* private_hex;  // the private scalar, for CNG's blob
  const char* id;           // the key's id as logs show it
};

const TestKey& test_key();
const TestKey& other_test_key();

/// The base64 text of the DER signature of `digest` by `key`, as a ".sig" file holds.
std::string sign_digest(const TestKey& key, const Sha256Digest& digest);
/// The same for the SHA-256 of `bytes`.
std::string sign(const TestKey& key, std::string_view bytes);

}  // namespace damsul::testing
