/*
 * Lowers text on Windows with LCMapStringEx under the invariant locale, going from UTF-8 to wide
 * text and back. If the call fails, the text comes back unchanged except that invalid UTF-8 is
 * replaced.
 */
#include "common/text/text_case.h"
#include "common/text/utf8.h"
#include "common/windows/windows_api.h"

namespace damsul {

std::string lower_case_invariant(std::string_view utf8) {
  std::wstring text = utf8_to_wide(utf8);
  if (text.empty()) return "";
  // The output buffer has the input's size. If the lowered text would not fit, the call returns 0
  // and the original text is returned below.
  std::wstring lower(text.size(), L'\0');
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.c_str(),
                                   static_cast<int>(text.size()), lower.data(),
                                   static_cast<int>(lower.size()), nullptr, nullptr, 0);
  if (length <= 0) return wide_to_utf8(text);
  lower.resize(static_cast<std::size_t>(length));
  return wide_to_utf8(lower);
}

}  // namespace damsul
