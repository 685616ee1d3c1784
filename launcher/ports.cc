/*
 * Probes loopback ports through the can_bind seam to choose the web UI's port.
 */
#include "launcher/ports.h"

#include "common/base/error.h"
#include "launcher/os.h"

namespace launcher {

bool is_free(int port) {
  // The bounds are checked first, so no value outside 1..65535 reaches the cast; 65536 would wrap
  // to 0.
  return port > 0 && port < 65536 && os().can_bind(static_cast<std::uint16_t>(port));
}

int find_free_port(int preferred, int fallback_start, int fallback_count) {
  if (is_free(preferred)) return preferred;
  for (int port = fallback_start; port < fallback_start + fallback_count; ++port) {
    if (is_free(port)) return port;
  }
  throw damsul::GeneralError("사용 가능한 포트를 찾을 수 없습니다.");
}

}  // namespace launcher
