// Discovery replies of the virtual module, inside a private network namespace so that the
// multicast request never leaves this machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

#include "DiscoveryResponder.h"
#include "ModuleCore.h"
#include "VirtualModuleProcess.h"

using namespace virtualmodule;

namespace {

// One datagram received, keyed by the sender's IPv4 text so that replies can be told apart by
// source.
struct Reply {
  std::string source;
  std::vector<uint8_t> bytes;
};

// A host's side of discovery, written from the datagram layout: listen on 9889, send the
// 16-byte request to the group from one interface, collect what comes back: the replies
// expected, however long a loaded machine takes (up to a bound), then any further reply
// within a short quiet time.
std::vector<Reply> discover(const std::string& interfaceAddress, uint8_t marker, size_t expected,
                            int quietMs = 300) {
  const int listener = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  // SO_REUSEADDR lets the reply port be bound again by the next discover() call, while earlier
  // sockets may linger.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kDiscoveryReplyPort);
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);

  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  in_addr interface {};
  inet_pton(AF_INET, interfaceAddress.c_str(), &interface);
  // IP_MULTICAST_IF sends the request out of the namespace interface given, not out of any default
  // route.
  setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(kDiscoveryRequestPort);
  inet_pton(AF_INET, kDiscoveryGroup, &group.sin_addr);
  // Only the first byte is set and the other 15 stay zero. The tests treat marker 1 as a request
  // and marker 0 as not one.
  uint8_t request[16] = {marker};
  EXPECT_EQ(
      sendto(sender, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&group), sizeof group),
      16);
  close(sender);

  std::vector<Reply> replies;
  pollfd poller{listener, POLLIN, 0};
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Until `expected` replies have come in, poll may wait out the rest of the 20 s bound. After
  // that, it waits only quietMs for stragglers. A poll timeout ends the loop.
  auto waitMs = [&] {
    if (replies.size() >= expected) return quietMs;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        bound - std::chrono::steady_clock::now());
    return int(std::max<int64_t>(left.count(), 0));
  };
  while (poll(&poller, 1, waitMs()) > 0) {
    uint8_t buffer[64];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        recvfrom(listener, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    // A failed receive ends collection and keeps whatever has already arrived.
    if (n < 0) break;
    replies.push_back(Reply{ipv4Text(from), {buffer, buffer + n}});
  }
  close(listener);
  return replies;
}

DeviceModel device(uint32_t serial, uint8_t address, uint8_t model) {
  DeviceModel d;
  d.serialNumber = serial;
  // Giving both addresses the same value makes each module its own router.
  d.moduleAddress = d.routerAddress = address;
  d.model = model;
  return d;
}

class VirtualModuleDiscovery : public testing::Test {
 protected:
  void SetUp() override {
    // UPDATER_NETNS carries the interface address inside the private namespace, and the tests skip
    // without it.
    const char* namespaceAddress = std::getenv("UPDATER_NETNS");
    if (!namespaceAddress)
      GTEST_SKIP() << "needs a private network namespace (run through ctest as root)";
    interface_ = namespaceAddress;
  }
  std::string interface_;
};

}  // namespace

TEST_F(VirtualModuleDiscovery, EveryModuleAnswersFromItsOwnAddressWithItsPortSerialAndModel) {
  // A second module needs an address of its own, as host links are keyed by address.
  ASSERT_EQ(
      std::system(
          "ip addr add 10.77.0.3/24 dev v0 2>/dev/null || ip addr show dev v0 | grep -q 10.77.0.3"),
      0);
  // The two modules differ in serial, address and model, so each reply can be matched to its
  // module.
  ModuleCore first(device(0xD272031D, 6, 17));
  ModuleCore second(device(0x0000ABCD, 2, 5));
  // The arguments are the core, the interface to listen on, the address replies are sent from, and
  // the TCP port to report.
  DiscoveryResponder firstResponder(first, interface_, interface_, 1234);
  DiscoveryResponder secondResponder(second, interface_, "10.77.0.3", 4321);

  std::map<std::string, std::vector<uint8_t>> bySource;
  for (const auto& reply : discover(interface_, 1, 2)) bySource[reply.source] = reply.bytes;
  ASSERT_EQ(bySource.size(), 2u);
  const std::vector<uint8_t> firstReply = bySource[interface_];
  ASSERT_EQ(firstReply.size(), 16u);
  // Bytes 1 to 7 hold address 6, then port 1234 little-endian (D2 04), then serial 0xD272031D
  // little-endian (1D 03 72 D2). Byte 12 holds model 17.
  EXPECT_EQ(std::vector<uint8_t>(firstReply.begin() + 1, firstReply.begin() + 8),
            (std::vector<uint8_t>{6, 0xD2, 0x04, 0x1D, 0x03, 0x72, 0xD2}));
  EXPECT_EQ(firstReply[12], 17);
  const std::vector<uint8_t> secondReply = bySource["10.77.0.3"];
  ASSERT_EQ(secondReply.size(), 16u);
  EXPECT_EQ(secondReply[1], 2);
  // Ports travel little-endian in bytes 2 and 3: 0xE1 | 0x10 << 8 gives 4321.
  EXPECT_EQ(secondReply[2] | secondReply[3] << 8, 4321);
  EXPECT_EQ(secondReply[12], 5);

  bool noted = false;
  // The responder records each request it receives in the core's traffic, as a note that begins
  // "discovery request from".
  for (const auto& entry : first.traffic())
    noted |= entry.note.rfind("discovery request from", 0) == 0;
  EXPECT_TRUE(noted);
}

TEST_F(VirtualModuleDiscovery, IgnoresDatagramsThatAreNoRequest) {
  ModuleCore core(device(0x12345678, 2, 1));
  DiscoveryResponder responder(core, interface_, interface_, 1234);
  // With 0 expected, discover() waits only the quiet time, during which no reply may arrive.
  EXPECT_TRUE(discover(interface_, 0, 0).empty());
}

TEST_F(VirtualModuleDiscovery, TheProgramAnswersWithTheTcpPortItListensOn) {
  // Port 0 lets the system choose, and module.port() is the port it chose. The reply must carry
  // that port, not 0.
  VirtualModuleProcess module(
      UPDATER_BINARY_DIR "/virtual-module",
      {"--address", interface_, "--port", "0", "--serial", "0A0B0C0D", "--discovery", interface_});
  const auto replies = discover(interface_, 1, 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].source, interface_);
  ASSERT_EQ(replies[0].bytes.size(), 16u);
  EXPECT_EQ(replies[0].bytes[2] | replies[0].bytes[3] << 8, module.port());
  // The serial given as "0A0B0C0D" appears little-endian in reply bytes 4 to 7.
  EXPECT_EQ(std::vector<uint8_t>(replies[0].bytes.begin() + 4, replies[0].bytes.begin() + 8),
            (std::vector<uint8_t>{0x0D, 0x0C, 0x0B, 0x0A}));
}
