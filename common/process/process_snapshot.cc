/*
 * Shared helpers: ASCII-only lower-casing for image names, and the user rule where an empty own
 * user matches nothing.
 */
#include "common/process/process_snapshot.h"

namespace damsul {

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool same_process_user(std::string_view own, std::string_view theirs) {
  return !own.empty() && own == theirs;
}

}  // namespace damsul
