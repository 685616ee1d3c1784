/*
 * Tests the port choice two ways. A fake can_bind records every probe, to check order and counts.
 * Real sockets held on loopback check that taken ports are skipped and that probing leaves the
 * chosen port free.
 */
#include "launcher/ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "common/base/error.h"
#include "launcher/os.h"
#include "launcher/test_fixture.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace launcher {
namespace {

class PortChoiceTest : public testing::LauncherTest {
 protected:
  PortChoiceTest() {
    // Records each probe in call order, so tests can count probes and check that the fallback scan
    // ascends.
    os().can_bind = [this](std::uint16_t port) {
      probed.push_back(port);
      return taken.count(port) == 0;
    };
  }
  std::set<int> taken;
  std::vector<int> probed;
};

// Inclusive at both ends: range(8510, 8528) holds 19 ports.
std::set<int> range(int first, int last) {
  std::set<int> ports;
  for (int p = first; p <= last; ++p) ports.insert(p);
  return ports;
}

TEST_F(PortChoiceTest, PreferredThenFallbacksInAscendingOrder) {
  const struct {
    const char* name;
    std::set<int> taken;
    int expected;
    std::size_t probes;
  } cases[] = {
      {"8502 free, 8510 free too", {}, 8502, 1},
      {"8502 and 8510 taken", {8502, 8510}, 8511, 3},
      {"8502 taken, 8510 free", {8502}, 8510, 2},
      {"only 8529 left",
       [] {
         // With 8502 and 8510..8528 taken, the probes are 8502, nineteen fallbacks, then 8529: 21
         // in all.
         auto s = range(8510, 8528);
         s.insert(8502);
         return s;
       }(),
       8529, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    taken = c.taken;
    probed.clear();
    EXPECT_EQ(find_free_port(), c.expected);
    EXPECT_EQ(probed.size(), c.probes);
    // Skips the first probe, which is 8502 and lies below the fallback range.
    EXPECT_TRUE(std::is_sorted(probed.begin() + 1, probed.end()));
  }
}

TEST_F(PortChoiceTest, AllTakenFailsWithoutEverProbing8530) {
  taken = range(8510, 8529);
  taken.insert(8502);
  try {
    find_free_port();
    FAIL() << "a port was found";
  } catch (const damsul::GeneralError& e) {
    EXPECT_EQ(e.message(), "사용 가능한 포트를 찾을 수 없습니다.");
  }
  // One probe for 8502 and twenty for 8510..8529; the scan stops before 8530 = fallback_start +
  // fallback_count.
  EXPECT_EQ(probed.size(), 21u);
  EXPECT_EQ(std::count(probed.begin(), probed.end(), 8530), 0);
}

// A listening socket on 127.0.0.1 that another program holds.
class HeldPort {
 public:
  explicit HeldPort(int port) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
#ifndef _WIN32
    // Earlier tests leave these ports waiting out closed connections.
    const int reuse = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
#endif
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // held is false when bind or listen fails, as when another program owns the port; the test
    // then skips rather than fails.
    held = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(fd_, 1) == 0;
  }
  ~HeldPort() {
#ifdef _WIN32
    closesocket(fd_);
#else
    ::close(fd_);
#endif
  }
  bool held = false;

 private:
#ifdef _WIN32
  SOCKET fd_;
#else
  int fd_;
#endif
};

TEST(RealPortTest, TakenPortsAreSkippedAndNothingIsHeldAfterwards) {
  HeldPort preferred(8502), first_fallback(8510);
  if (!preferred.held || !first_fallback.held) GTEST_SKIP() << "ports 8502/8510 are in use here";
  EXPECT_FALSE(is_free(8502));
  // 8511, unless closed connections of an earlier run still linger there.
  int expected = 8511;
  while (expected < 8529 && !is_free(expected)) ++expected;
  const int chosen = find_free_port();
  EXPECT_EQ(chosen, expected);
  // A second successful probe shows that is_free closed its socket.
  EXPECT_TRUE(is_free(chosen)) << "the probe must not keep the port";
}

}  // namespace
}  // namespace launcher
