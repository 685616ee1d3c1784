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

/// Why a key cannot be used.
enum class KeyFault {
  kNotAFile,
  kCannotOpen,
  kCannotRead,
  kTooLarge,
  kNotPem,
  kBadBase64,
  kNotP256,
  kOffCurve,
  kNotThePinnedKey,  // detail: the file's key's id
  kUnreadable,       // detail: the error met while looking, "{kind}: {message}"
};

/// A key that cannot be used: for a key file that is there, the install is
/// damaged, and no patch may be applied without the check the key asks for. The
/// message is for logs; the programs word the fault for users.
class UpdateKeyError : public Error {
 public:
  explicit UpdateKeyError(KeyFault fault, std::string detail = {}, std::filesystem::path file = {});
  KeyFault fault() const { return fault_; }
  const std::string& detail() const { return detail_; }
  /// The key file, when the key came from one.
  const std::filesystem::path& file() const { return file_; }

 private:
  KeyFault fault_;
  std::string detail_;
  std::filesystem::path file_;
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
