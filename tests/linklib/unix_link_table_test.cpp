#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include "Eventually.h"
#include "HangingConnect.h"
#include "ScriptedModulePeer.h"
#include "aLink.h"

namespace {

using Bytes = ScriptedModulePeer::Bytes;

// A listener whose one-place accept queue is full, so that a further connect hangs until the
// host gives up on it (after seconds), as a module that drops the handshake would make it.
class StalledListener {
 public:
  explicit StalledListener(const char* ip) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &address.sin_addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener_, 0) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t size = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    address_ = address.sin_addr.s_addr;
    port_ = ntohs(address.sin_port);
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
      throw std::runtime_error("cannot fill the queue");
  }
  ~StalledListener() {
    close(filler_);
    close(listener_);
  }
  uint32_t address() const { return address_; }
  uint16_t port() const { return port_; }

  // True once some connect to this listener waits for its handshake.
  bool hasHangingConnect() const { return ::hasHangingConnect(address_, port_); }

 private:
  int listener_ = -1;
  int filler_ = -1;
  uint32_t address_ = 0;
  uint16_t port_ = 0;
};

// While one link waits seconds for its connection, every other link is made, used and torn
// down without waiting for it; a second create for the same module waits and shares it.
TEST(LinkTable, SlowConnectHoldsUpNoOtherLink) {
  StalledListener stalled("127.0.0.60");
  auto slow = std::async(std::launch::async,
                         [&] { return aLink_CreateTCPIP(stalled.address(), stalled.port()); });
  ASSERT_TRUE(eventually([&] { return stalled.hasHangingConnect(); }));
  auto sharer = std::async(std::launch::async,
                           [&] { return aLink_CreateTCPIP(stalled.address(), stalled.port()); });

  ScriptedModulePeer peer("127.0.0.61");
  aLinkID other = aLink_CreateTCPIP(peer.address(), peer.port());
  // Made while the slow connect still hangs: a link that had to wait for it would come only
  // once the host gave up on that connect. Checked at once, as the host gives up after
  // seconds.
  EXPECT_TRUE(stalled.hasHangingConnect()) << "the other link had to wait for the slow connect";
  ASSERT_NE(other, 0u);
  ASSERT_TRUE(peer.acceptLink());
  const uint8_t payload = 0x42;
  aPacket* packet = aPacket_CreateWithData(0x08, 1, &payload);
  EXPECT_EQ(aLink_PutPacket(other, packet), aErrNone);
  aPacket_Destroy(&packet);
  EXPECT_EQ(peer.take(3), (Bytes{0x08, 0x01, 0x42}));
  EXPECT_EQ(aLink_Destroy(&other), aErrNone);
  EXPECT_EQ(peer.takeUntilClosed(), (Bytes{0xAF, 0x01, 0x00}));

  aLinkID first = slow.get();
  aLinkID second = sharer.get();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(second, first);
  EXPECT_TRUE(eventually([&] { return aLink_GetStatus(first) == aLinkStreamError; }));
  EXPECT_EQ(aLink_Destroy(&second), aErrNone);
  EXPECT_EQ(aLink_GetStatus(first), aLinkStreamError);
  const aLinkID gone = first;
  EXPECT_EQ(aLink_Destroy(&first), aErrNone);
  EXPECT_EQ(aLink_GetStatus(gone), aLinkNoStream);
}

}  // namespace
