#include "common/net/tcp_port.h"

#include <gtest/gtest.h>

#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace damsul {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
void close_socket(Socket s) { closesocket(s); }
#else
using Socket = int;
void close_socket(Socket s) { ::close(s); }
#endif

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A TCP socket bound to 127.0.0.1:`port` (0: one the system picks), with or
// without address reuse; `bound` says whether the bind succeeded.
struct BoundSocket {
  BoundSocket(std::uint16_t port, bool reuse) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const int on = 1;
    if (reuse) {
      ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    }
    sockaddr_in address = loopback(port);
    bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() { close_socket(s); }
  std::uint16_t port() const {
    sockaddr_in address = {};
#ifdef _WIN32
    int size = sizeof address;
#else
    socklen_t size = sizeof address;
#endif
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
  }
  Socket s;
  bool bound = false;
};

// The web UI's server binds with address reuse on POSIX and without it on
// Windows (see tcp_port.h): the listener of these tests binds the same way.
#ifdef _WIN32
constexpr bool kServerReusesAddresses = false;
#else
constexpr bool kServerReusesAddresses = true;
#endif

// One connection to the listener, which the server's side closes first, as an
// HTTP/1.0 server does after its answer: that side then waits out TIME-WAIT.
void connect_and_let_the_server_close_first(const BoundSocket& listener) {
  BoundSocket client(0, false);
  sockaddr_in address = loopback(listener.port());
  ASSERT_EQ(::connect(client.s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const Socket accepted = ::accept(listener.s, nullptr, nullptr);
  close_socket(accepted);
  char byte;
  EXPECT_EQ(::recv(client.s, &byte, 1, 0), 0);  // the server's end of the connection
}

TEST(TcpPortTest, TimeWaitLeavesThePortFreeAListenerDoesNot) {
  std::uint16_t port = 0;
  {
    BoundSocket listener(0, kServerReusesAddresses);
    ASSERT_TRUE(listener.bound);
    ASSERT_EQ(::listen(listener.s, 4), 0);
    port = listener.port();
    EXPECT_FALSE(can_bind_loopback(port)) << "a port that is listening";
    connect_and_let_the_server_close_first(listener);
    EXPECT_FALSE(can_bind_loopback(port)) << "a port that is still listening";
  }
#ifndef _WIN32
  // The test's premise: the closed connection blocks a bind without reuse here.
  EXPECT_FALSE(BoundSocket(port, false).bound);
#endif
  EXPECT_TRUE(can_bind_loopback(port)) << "a port whose only trace is TIME-WAIT";
  BoundSocket server_again(port, kServerReusesAddresses);
  EXPECT_TRUE(server_again.bound) << "the server takes the port the probe called free";
}

}  // namespace
}  // namespace damsul
