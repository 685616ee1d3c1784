// Whether a public point lies on the P-256 curve, computed here rather than left
// to the platform: not every platform's import checks it (Wine's does not), and
// a key that can verify nothing must be found before anything is ended.
#pragma once

#include <string_view>

namespace damsul {

/// `point` is X‖Y, 32 bytes each, big-endian. True when both are below the
/// field's prime and y² = x³ − 3x + b (mod p).
bool p256_point_on_curve(std::string_view point);

}  // namespace damsul
