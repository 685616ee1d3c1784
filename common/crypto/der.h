// The two DER structures an update signature involves, read strictly: the
// public key's SubjectPublicKeyInfo and the ECDSA signature value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace damsul {

/// The public point X‖Y (64 bytes) of a SubjectPublicKeyInfo that holds an
/// id-ecPublicKey on the named curve P-256 (prime256v1) as an uncompressed point.
/// Nothing for any other key, curve, encoding, or bytes after the structure.
std::optional<std::string> p256_point_of_public_key(std::string_view der);

/// An ECDSA P-256 signature as DER gives it (SEQUENCE of the INTEGERs r and s)
/// and as the raw form r‖s, each number as 32 bytes big-endian.
struct EcdsaSignature {
  std::string der;
  std::string raw;
};

/// Reads a DER ECDSA-Sig-Value strictly: minimal lengths and integers, r and s
/// positive and below 2^256, nothing after it. Nothing for anything else.
std::optional<EcdsaSignature> parse_ecdsa_signature(std::string_view der);

/// The DER form of a raw r‖s signature (64 bytes).
std::string ecdsa_signature_der(std::string_view raw);

}  // namespace damsul
