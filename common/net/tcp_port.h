// Probing local TCP ports.
#pragma once

#include <cstdint>

namespace damsul {

/// Opens an IPv4 TCP socket, binds it to 127.0.0.1:`port` (no address reuse) and
/// closes it at once. True when the bind succeeded; any failure counts as taken.
bool can_bind_loopback(std::uint16_t port);

}  // namespace damsul
