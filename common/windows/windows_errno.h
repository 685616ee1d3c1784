// The C runtime's standard mapping of Windows error codes to POSIX error numbers.
// Pure, so both builds test it.
#pragma once

#include <cstdint>

namespace damsul {

/// The errno that the C runtime gives a Windows error code (EINVAL when it has no
/// entry). The numbers are this platform's <cerrno> values.
int errno_for_windows_error(std::uint32_t code);

}  // namespace damsul
