/*
 * Measures how deeply brackets and braces nest outside JSON strings, skipping escaped quotes, and
 * stops scanning once the depth passes most: "[[[" with most 2 returns 3.
 */
#include "common/text/json_nesting.h"

#include <algorithm>

namespace damsul {

int json_nesting_depth(std::string_view text, int most) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > most) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace damsul
