// Locale-independent lower case of Unicode text.
#pragma once

#include <string>
#include <string_view>

namespace damsul {

/// The text in lower case by the system's invariant (locale-independent)
/// mapping: LCMapStringEx with the invariant locale on Windows, the C.UTF-8
/// locale's mapping elsewhere. Invalid UTF-8 is replaced first.
std::string lower_case_invariant(std::string_view utf8);

}  // namespace damsul
