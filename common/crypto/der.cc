#include "common/crypto/der.h"

#include <cstddef>
#include <utility>

namespace damsul {
namespace {

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kBitString = 0x03;
constexpr unsigned char kObjectId = 0x06;
constexpr std::size_t kCoordinate = 32;

// id-ecPublicKey (1.2.840.10045.2.1) and prime256v1 (1.2.840.10045.3.1.7).
constexpr std::string_view kEcPublicKey = "\x2A\x86\x48\xCE\x3D\x02\x01";
constexpr std::string_view kPrime256v1 = "\x2A\x86\x48\xCE\x3D\x03\x01\x07";

// Reads one element after another from DER bytes.
class DerReader {
 public:
  explicit DerReader(std::string_view bytes) : rest_(bytes) {}

  /// The contents of the next element when it has tag `tag`, else nothing (and
  /// the reader is spent).
  std::optional<std::string_view> next(unsigned char tag) {
    if (rest_.size() < 2 || static_cast<unsigned char>(rest_[0]) != tag) return fail();
    std::size_t length = static_cast<unsigned char>(rest_[1]);
    std::size_t header = 2;
    if (length == 0x81) {  // one length byte, only for lengths that need it
      if (rest_.size() < 3 || static_cast<unsigned char>(rest_[2]) < 0x80) return fail();
      length = static_cast<unsigned char>(rest_[2]);
      header = 3;
    } else if (length > 0x80) {
      return fail();  // nothing here is long enough for more length bytes
    } else if (length == 0x80) {
      return fail();  // indefinite lengths are not DER
    }
    if (rest_.size() - header < length) return fail();
    const std::string_view contents = rest_.substr(header, length);
    rest_.remove_prefix(header + length);
    return contents;
  }

  bool at_end() const { return rest_.empty(); }

 private:
  std::optional<std::string_view> fail() {
    rest_ = {};
    return std::nullopt;
  }

  std::string_view rest_;
};

using ElementPair = std::pair<std::string_view, std::string_view>;

// The contents of the two elements that make up `contents`, the first tagged
// `first` and the second `second`, with nothing after them.
std::optional<ElementPair> pair_of(std::string_view contents, unsigned char first,
                                   unsigned char second) {
  DerReader fields(contents);
  const auto a = fields.next(first);
  const auto b = fields.next(second);
  if (!a || !b || !fields.at_end()) return std::nullopt;
  return ElementPair(*a, *b);
}

// pair_of the contents of `der`, one SEQUENCE with nothing after it.
std::optional<ElementPair> pair_in_sequence(std::string_view der, unsigned char first,
                                            unsigned char second) {
  DerReader outer(der);
  const auto sequence = outer.next(kSequence);
  if (!sequence || !outer.at_end()) return std::nullopt;
  return pair_of(*sequence, first, second);
}

// A positive INTEGER's value as 32 bytes, when it is minimally encoded and fits.
std::optional<std::string> coordinate(std::string_view integer) {
  if (integer.empty()) return std::nullopt;
  const auto first = static_cast<unsigned char>(integer[0]);
  if (first & 0x80) return std::nullopt;  // negative
  if (first == 0) {
    if (integer.size() == 1) return std::nullopt;                               // zero
    if (!(static_cast<unsigned char>(integer[1]) & 0x80)) return std::nullopt;  // a needless zero
    integer.remove_prefix(1);
  }
  if (integer.size() > kCoordinate) return std::nullopt;
  return std::string(kCoordinate - integer.size(), '\0') + std::string(integer);
}

// A positive number of 32 bytes as the contents of a minimal INTEGER.
std::string integer_contents(std::string_view number) {
  while (number.size() > 1 && number[0] == '\0') number.remove_prefix(1);
  std::string contents(number);
  if (static_cast<unsigned char>(contents[0]) & 0x80) contents.insert(0, 1, '\0');
  return contents;
}

std::string element(unsigned char tag, const std::string& contents) {
  std::string bytes(1, static_cast<char>(tag));
  if (contents.size() >= 0x80) bytes += '\x81';
  bytes += static_cast<char>(contents.size());
  return bytes + contents;
}

}  // namespace

std::optional<std::string> p256_point_of_public_key(std::string_view der) {
  const auto info = pair_in_sequence(der, kSequence, kBitString);
  if (!info) return std::nullopt;
  const auto identifiers = pair_of(info->first, kObjectId, kObjectId);
  if (!identifiers || identifiers->first != kEcPublicKey || identifiers->second != kPrime256v1) {
    return std::nullopt;
  }
  // No unused bits, then 0x04 for an uncompressed point, then X and Y.
  const std::string_view key = info->second;
  if (key.size() != 2 + 2 * kCoordinate || key.substr(0, 2) != std::string_view("\x00\x04", 2)) {
    return std::nullopt;
  }
  return std::string(key.substr(2));
}

std::optional<EcdsaSignature> parse_ecdsa_signature(std::string_view der) {
  const auto numbers = pair_in_sequence(der, kInteger, kInteger);
  if (!numbers) return std::nullopt;
  const auto r_bytes = coordinate(numbers->first);
  const auto s_bytes = coordinate(numbers->second);
  if (!r_bytes || !s_bytes) return std::nullopt;
  return EcdsaSignature{std::string(der), *r_bytes + *s_bytes};
}

std::string ecdsa_signature_der(std::string_view raw) {
  const std::string numbers = element(kInteger, integer_contents(raw.substr(0, kCoordinate))) +
                              element(kInteger, integer_contents(raw.substr(kCoordinate)));
  return element(kSequence, numbers);
}

}  // namespace damsul
