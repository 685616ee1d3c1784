// What the Windows halves of the crypto share: CNG's header and its failures.
#pragma once

#include "common/windows_api.h"
// after windows.h
#include <bcrypt.h>

#include <string>

namespace damsul {

/// Throws a general error "{what}({call} 0x{status})".
[[noreturn]] void throw_cng_failure(const std::string& what, const char* call, NTSTATUS status);

}  // namespace damsul
