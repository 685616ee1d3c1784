// The install's trust anchor for patches: an ECDSA P-256 public key, kept as PEM
// "PUBLIC KEY" (a SubjectPublicKeyInfo) in the install tree.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/files/file_system.h"

namespace damsul {

/// A key file that is there but cannot be used: the install is damaged, and no
/// patch may be applied without the check the key asks for.
class UpdateKeyError : public Error {
 public:
  explicit UpdateKeyError(std::string message) : Error("UpdateKeyError", std::move(message)) {}
};

class UpdateKey {
 public:
  /// The first "PUBLIC KEY" block of PEM text; throws UpdateKeyError naming why
  /// it is no P-256 public key.
  static UpdateKey from_pem(std::string_view text);

  /// The SubjectPublicKeyInfo's DER bytes.
  const std::string& der() const { return der_; }
  /// The public point X‖Y, 64 bytes.
  const std::string& point() const { return point_; }
  /// The first 16 hexadecimal digits of the DER bytes' SHA-256: how logs name the key.
  std::string id() const;

 private:
  UpdateKey(std::string der, std::string point) : der_(std::move(der)), point_(std::move(point)) {}

  std::string der_;
  std::string point_;
};

/// The key in `file`, or nothing when no entry of that name exists. Throws
/// UpdateKeyError naming the file when there is one but it is no readable file
/// holding a P-256 public key.
std::optional<UpdateKey> load_update_key(FileSystem& fs, const std::filesystem::path& file);

}  // namespace damsul
