/*
 * Lowers text on POSIX by passing each UTF-16 unit through towlower_l in a C.UTF-8 locale. When
 * that locale cannot be created, it lowers only A to Z.
 */
#include <locale.h>
#include <wctype.h>

#include "common/text/text_case.h"
#include "common/text/utf8.h"

namespace damsul {

std::string lower_case_invariant(std::string_view utf8) {
  // The locale is created on the first call and kept for the process. A null result selects the
  // ASCII fallback below for every later call.
  static const locale_t c_utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::u16string text = utf8_to_utf16(utf8);
  for (char16_t& unit : text) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;  // astral letters keep their case
    if (c_utf8 != static_cast<locale_t>(0)) {
      unit = static_cast<char16_t>(towlower_l(static_cast<wint_t>(unit), c_utf8));
    } else if (unit >= u'A' && unit <= u'Z') {
      unit = static_cast<char16_t>(unit - u'A' + u'a');
    }
  }
  return utf16_to_utf8(text);
}

}  // namespace damsul
