#include "common/crypto/p256_curve.h"

#include <array>
#include <cstdint>

namespace damsul {
namespace {

// 256-bit numbers as eight 32-bit limbs, least significant first.
using Number = std::array<std::uint32_t, 8>;

constexpr Number kPrime = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000,
                           0x00000000, 0x00000000, 0x00000001, 0xFFFFFFFF};
constexpr Number kB = {0x27D2604B, 0x3BCE3C3E, 0xCC53B0F6, 0x651D06B0,
                       0x769886BC, 0xB3EBBD55, 0xAA3A93E7, 0x5AC635D8};

Number from_big_endian(std::string_view bytes) {
  Number n{};
  for (std::size_t i = 0; i < 32; ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[31 - i]);
    n[i / 4] |= static_cast<std::uint32_t>(byte) << (8 * (i % 4));
  }
  return n;
}

// -1, 0 or 1 as a is below, equal to or above b; `a_top` is a ninth limb of a.
int compare(const Number& a, const Number& b, std::uint32_t a_top = 0) {
  if (a_top != 0) return 1;
  for (std::size_t i = 8; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// a - b, a ≥ b taken with its ninth limb.
Number subtract(const Number& a, const Number& b) {
  Number r{};
  std::int64_t borrow = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    std::int64_t d = static_cast<std::int64_t>(a[i]) - b[i] - borrow;
    borrow = d < 0 ? 1 : 0;
    r[i] = static_cast<std::uint32_t>(d + (borrow << 32));
  }
  return r;
}

Number add_mod(const Number& a, const Number& b) {
  Number r{};
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint64_t s = static_cast<std::uint64_t>(a[i]) + b[i] + carry;
    r[i] = static_cast<std::uint32_t>(s);
    carry = s >> 32;
  }
  if (compare(r, kPrime, static_cast<std::uint32_t>(carry)) >= 0) r = subtract(r, kPrime);
  return r;
}

Number sub_mod(const Number& a, const Number& b) {
  if (compare(a, b) >= 0) return subtract(a, b);
  return add_mod(a, subtract(kPrime, b));  // a + (p - b), below p
}

// a·b mod p: the 512-bit product, reduced one bit at a time (shift, subtract).
Number multiply_mod(const Number& a, const Number& b) {
  std::array<std::uint32_t, 16> product{};
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < 8; ++j) {
      const std::uint64_t t = static_cast<std::uint64_t>(a[i]) * b[j] + product[i + j] + carry;
      product[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    product[i + 8] = static_cast<std::uint32_t>(carry);
  }
  Number r{};
  for (std::size_t bit = 512; bit-- > 0;) {
    // r = 2r + bit, with the bit shifted out of the top kept as a ninth limb.
    const std::uint32_t top = r[7] >> 31;
    for (std::size_t i = 8; i-- > 1;) r[i] = (r[i] << 1) | (r[i - 1] >> 31);
    r[0] = (r[0] << 1) | ((product[bit / 32] >> (bit % 32)) & 1);
    if (compare(r, kPrime, top) >= 0) r = subtract(r, kPrime);
  }
  return r;
}

}  // namespace

bool p256_point_on_curve(std::string_view point) {
  if (point.size() != 64) return false;
  const Number x = from_big_endian(point.substr(0, 32));
  const Number y = from_big_endian(point.substr(32, 32));
  if (compare(x, kPrime) >= 0 || compare(y, kPrime) >= 0) return false;
  const Number left = multiply_mod(y, y);
  const Number x_cubed = multiply_mod(multiply_mod(x, x), x);
  const Number three_x = add_mod(add_mod(x, x), x);
  const Number right = add_mod(sub_mod(x_cubed, three_x), kB);
  return compare(left, right) == 0;
}

}  // namespace damsul
