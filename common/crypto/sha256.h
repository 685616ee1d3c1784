// SHA-256 from the platform's crypto: CNG on Windows, OpenSSL's libcrypto
// elsewhere. Fed piece by piece, so that a download is hashed while it is written.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace damsul {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  /// The digest of everything given so far; the object takes nothing more after it.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Sha256Digest sha256(std::string_view bytes);

/// Lower-case hexadecimal digits of the digest.
std::string hex(const Sha256Digest& digest);

}  // namespace damsul
