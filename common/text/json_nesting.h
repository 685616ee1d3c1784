// How deeply JSON text nests, told before a parser that builds a tree sees it.
#pragma once

#include <string_view>

namespace damsul {

/// The deepest nesting of arrays and objects in JSON text, strings skipped.
/// Stops counting once past `most`, so text from outside costs one pass at most.
int json_nesting_depth(std::string_view text, int most);

}  // namespace damsul
