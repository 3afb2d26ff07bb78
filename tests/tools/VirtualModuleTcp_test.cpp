// The TCP transport of the virtual module, met by a plain socket on the loopback network.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "HostSocket.h"
#include "ModuleCore.h"
#include "TcpServer.h"

using namespace virtualmodule;
using Bytes = std::vector<uint8_t>;

namespace {

// Polls the condition up to 500 times, 10 ms apart, so it gives up after roughly five seconds; it
// returns true as soon as the condition holds, which lets tests wait for work done on the server's
// own thread.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

DeviceModel sampleDevice() {
  DeviceModel device;
  device.serialNumber = 0x40F5849A;
  device.build = 77;
  return device;
}

}  // namespace

TEST(VirtualModuleTcp, CarriesTheLinkAndNoticesTheHostLeaving) {
  ModuleCore core(sampleDevice());
  // Port 0 leaves the choice of a free port to the system; the tests then always connect through
  // server.port().
  TcpServer server(core, "127.0.0.23", 0);
  ASSERT_NE(server.port(), 0);
  {
    HostSocket host("127.0.0.23", server.port());
    ASSERT_TRUE(host.connected());
    host.send({0xAF, 0x01, 0x01, 0xAD, 0x00});
    EXPECT_EQ(host.read(2), (Bytes{0x02, 0x00}));
    host.send({0x02, 0x02, 0x49});
    // These four bytes form one packet sent in two writes, so the module must put the packet back
    // together before it answers.
    host.send({0xFF});  // split across segments
    // The last four bytes, 0, 0, 0, 77, equal the build set by sampleDevice, written as a
    // big-endian word.
    EXPECT_EQ(host.read(8), (Bytes{0x02, 0x06, 0x49, 0xFF, 0, 0, 0, 77}));
    EXPECT_TRUE(core.linkStarted());
  }
  // Leaving the block destroys the host socket; the module sees the close on its own thread, so
  // the test waits for it instead of checking at once.
  EXPECT_TRUE(eventually([&] { return !core.connected(); }));
  // Only the packet that was split shows up, whole, with type 0x02 and its two payload bytes.
  EXPECT_EQ(core.packetsFromHost(), (std::vector<Packet>{{0x02, {0x49, 0xFF}}}));
}

TEST(VirtualModuleTcp, ResetClosesTheConnectionAndTheModuleTakesTheNextOne) {
  ModuleCore core(sampleDevice());
  TcpServer server(core, "127.0.0.23", 0);
  HostSocket first("127.0.0.23", server.port());
  first.send({0x02, 0x03, 0x03, 0x8B, 0x20});
  EXPECT_EQ(first.read(5), (Bytes{0x02, 0x03, 0x03, 0xCB, 0x00}));
  // The result of this read is ignored; it gives the module time to close the socket before
  // closedByModule is checked.
  first.read(1, 2000);
  EXPECT_TRUE(first.closedByModule());

  // The same server and port must accept a new host once the first connection is closed.
  HostSocket second("127.0.0.23", server.port());
  second.send({0xAD, 0x00});
  EXPECT_EQ(second.read(2), (Bytes{0x02, 0x00}));
}

TEST(VirtualModuleTcp, ANewConnectionReplacesTheOldOne) {
  ModuleCore core(sampleDevice());
  TcpServer server(core, "127.0.0.23", 0);
  HostSocket first("127.0.0.23", server.port());
  first.send({0xAD, 0x00});
  EXPECT_EQ(first.read(2), (Bytes{0x02, 0x00}));
  // Opening the second connection is enough to make the module close the first one; the first host
  // sends nothing more.
  HostSocket second("127.0.0.23", server.port());
  first.read(1, 2000);
  EXPECT_TRUE(first.closedByModule());
  second.send({0xAD, 0x00});
  EXPECT_EQ(second.read(2), (Bytes{0x02, 0x00}));
}

TEST(VirtualModuleTcp, HeartbeatsRunOnTheServerClock) {
  DeviceModel device = sampleDevice();
  device.heartbeatTenths = 1;
  ModuleCore core(device);
  TcpServer server(core, "127.0.0.23", 0);
  HostSocket host("127.0.0.23", server.port());
  host.send({0xAF, 0x01, 0x01});
  EXPECT_EQ(host.read(4), (Bytes{0x02, 0x02, 0x00, 0x00}));
  host.send({0x02, 0x02, 0x00, 0x02});
  // The answered count changes on the server's clock, not on a host read, so the test polls for
  // it.
  EXPECT_TRUE(eventually([&] { return core.heartbeats().answered == 1; }));
}

TEST(VirtualModuleTcp, DropOnRequestFromAnotherThread) {
  ModuleCore core(sampleDevice());
  TcpServer server(core, "127.0.0.23", 0);
  HostSocket host("127.0.0.23", server.port());
  // The calls below act on the module's current connection, so the test first waits until the
  // module has taken it.
  ASSERT_TRUE(eventually([&] { return core.connected(); }));
  core.sendGarbage({0x05, 0x07});
  EXPECT_EQ(host.read(2), (Bytes{0x05, 0x07}));
  core.dropLink();
  host.read(1, 2000);
  EXPECT_TRUE(host.closedByModule());
}

TEST(VirtualModuleTcp, RefusesAnAddressItCannotListenOn) {
  ModuleCore core(sampleDevice());
  // An address that cannot be parsed throws std::invalid_argument, and a port already held by
  // another server throws std::runtime_error.
  EXPECT_THROW(TcpServer(core, "not-an-address", 0), std::invalid_argument);
  TcpServer taken(core, "127.0.0.23", 0);
  EXPECT_THROW(TcpServer(core, "127.0.0.23", taken.port()), std::runtime_error);
}
