/*
 * Formats an NTSTATUS as eight uppercase hex digits and throws it with the message and the failing
 * call.
 */
#include "common/crypto/cng_win.h"

#include <cstdio>

namespace damsul {

void throw_cng_failure(const std::string& what, const char* call, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  throw GeneralError(what + "(" + call + " " + code + ")");
}

}  // namespace damsul
