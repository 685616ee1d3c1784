#include <winsock2.h>

#include "common/net/tcp_port.h"

namespace damsul {
namespace {

bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

bool can_bind_loopback(std::uint16_t port) {
  if (!winsock_ready()) return false;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  // A plain bind, as the web UI's server binds: no SO_REUSEADDR, which on Windows
  // would share a port that is listening.
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  closesocket(s);
  return bound;
}

}  // namespace damsul
