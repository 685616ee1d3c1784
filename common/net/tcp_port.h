// Probing local TCP ports.
#pragma once

#include <cstdint>

namespace damsul {

/// Opens an IPv4 TCP socket, binds it to 127.0.0.1:`port` and closes it at once.
/// True when the bind succeeded; any failure counts as taken.
///
/// The probe binds as the web UI's server does, so that a port it calls free is
/// one the server can take, and a server started again gets its port back while
/// the connections of the last one wait out TIME-WAIT:
/// - POSIX: with SO_REUSEADDR, which the server sets too. Without it a port whose
///   only trace is TIME-WAIT cannot be bound; with it a port that a socket
///   listens on still cannot (SO_REUSEPORT, which would share it, is never set).
/// - Windows: a plain bind, as the server's (SO_REUSEADDR there would let a
///   second socket take over a port that is listening). Windows lets a plain bind
///   take a port whose only trace is TIME-WAIT, and refuses one that is listening.
bool can_bind_loopback(std::uint16_t port);

}  // namespace damsul
