#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Module.h"
#include "NetworkModule.h"
#include "NetworkScan.h"
#include "RecordingDisplay.h"
#include "ScratchDir.h"
#include "SystemClass.h"
#include "Updater.h"
#include "aDefs.h"

namespace {

constexpr uint32_t kRouterSerial = 0x22220000;
// Later than the host's reply time-out (1000 ms): the module answers, but too late.
constexpr int kLate = 1300;

class NetworkScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("UPDATER_NETNS") == nullptr)
      GTEST_SKIP() << "needs a private network namespace (run as root through ctest)";
  }
  ScratchDir store{"network-scan"};  // where the discovery turn's lock is kept
};

virtualmodule::DeviceModel sRouter() {
  virtualmodule::DeviceModel router;
  router.serialNumber = kRouterSerial;
  router.model = 0x13;
  router.version = {2, 1, 7};
  router.build = 99528558;
  return router;
}

// Every module behind the router differs from its neighbours in each field the list shows.
virtualmodule::DeviceModel sBehind(uint8_t address) {
  virtualmodule::DeviceModel device;
  device.serialNumber = kRouterSerial + address;
  device.moduleAddress = address;
  device.model = static_cast<uint8_t>(address % 4 == 0 ? 17 : 5);
  device.version = {1, static_cast<uint8_t>(address % 16), address * 3u};
  device.build = 1000u + address;
  return device;
}

struct Behind {
  uint8_t address;
  int replyDelayMs;  // 0: answers at once
};

// What the list must hold for one module that answered in time.
void sExpectListed(const DeviceInfo& info, const virtualmodule::DeviceModel& device,
                   const NetworkModule& router) {
  SCOPED_TRACE("module at " + std::to_string(device.moduleAddress));
  EXPECT_EQ(info.error, aErrNone);
  EXPECT_EQ(info.type, TCPIP);
  EXPECT_EQ(info.serialNumber, device.serialNumber);
  EXPECT_EQ(info.moduleAddress, device.moduleAddress);
  EXPECT_EQ(info.routerAddress, 2u);
  EXPECT_EQ(info.routerSerialNumber, kRouterSerial);
  EXPECT_EQ(info.port, router.server.port());
  EXPECT_EQ(info.model, device.model);
  EXPECT_EQ(info.modelName, aDefs_GetModelName(device.model));
  EXPECT_EQ(info.buildNumber, device.build);
  EXPECT_EQ(info.major, device.version.major);
  EXPECT_EQ(info.minor, device.version.minor);
  EXPECT_EQ(info.patch, device.version.patch);
}

// The list a scan must give, whatever its window: the router and every module that answers
// within the reply time-out, in address order, each with its own fields, once.
TEST_F(NetworkScanTest, ListsTheModulesThatAnswerInAddressOrderWhateverTheWindow) {
  const struct {
    const char* name;
    std::vector<Behind> modules;
    size_t window;
    bool answerAbsent;  // false: absent addresses stay silent, as behind a real router
    std::vector<uint8_t> strayBeforeProbe;  // leading bytes of the request the byte precedes
  } cases[] = {
      {"first, neighbours, middle and last",
       {{4, 0}, {6, 0}, {8, 0}, {128, 0}, {250, 0}, {252, 0}},
       kNetworkScanWindow,
       false,
       {}},
      {"modules that answer slowly",
       {{4, 150}, {6, 0}, {100, 400}, {252, 100}},
       kNetworkScanWindow,
       false,
       {}},
      {"a module that answers only after its time-out, between two that answer",
       {{4, 0}, {6, kLate}, {8, 0}, {252, 0}},
       kNetworkScanWindow,
       false,
       {}},
      {"a stray byte before a module's answer puts the link out of step",
       {{4, 0}, {6, 0}, {100, 0}, {252, 0}},
       kNetworkScanWindow,
       false,
       {0x03, 0x49}},
      {"a window of 1", {{4, 0}, {6, kLate}, {8, 200}, {10, 0}, {252, 0}}, 1, true, {}},
      {"a window of 3", {{4, 0}, {6, kLate}, {8, 200}, {10, 0}, {252, 0}}, 3, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkModule router(sRouter());
    virtualmodule::Faults faults;
    faults.answerAbsent = c.answerAbsent;
    std::vector<virtualmodule::DeviceModel> answering = {router.core.device(2)};
    for (const Behind& b : c.modules) {
      router.core.addModule(sBehind(b.address));
      if (b.replyDelayMs) faults.replyDelayMs[b.address] = b.replyDelayMs;
      if (b.replyDelayMs < kLate) answering.push_back(router.core.device(b.address));
    }
    // The third module to be asked gets the byte before its answer.
    if (!c.strayBeforeProbe.empty()) faults.strayByte = {c.strayBeforeProbe, 3};
    router.core.setFaults(faults);

    const std::vector<DeviceInfo> devices =
        _discover_network_devices(kRouterSerial, TCPIP, c.window, store.path());

    EXPECT_EQ(devices.size(), answering.size());
    if (devices.size() != answering.size()) continue;
    for (size_t i = 0; i < devices.size(); ++i) sExpectListed(devices[i], answering[i], router);
    if (!c.strayBeforeProbe.empty()) { EXPECT_EQ(router.core.faults().strayByte.seen, 3); }
    EXPECT_FALSE(router.core.device(2).routeToMe) << "the router is released after the scan";
  }
}

// Behind a real router an empty address simply stays silent, so the scan waits out reply
// time-outs for them; through the program's own entry point, with its own window.
TEST_F(NetworkScanTest, SilentAddressesEachCostATimeoutButTheScanEnds) {
  virtualmodule::DeviceModel target;
  target.serialNumber = 0x22220040;
  target.moduleAddress = 0x40;
  NetworkModule module(sRouter());
  module.core.addModule(target);

  RecordingDisplay display;
  Updater updater("http://127.0.0.1:1/cgi/u", "/nonexistent", display);
  std::vector<DeviceInfo> devices = updater.Discover_ZPNetwork_Devices(kRouterSerial, TCPIP);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].serialNumber, kRouterSerial);
  EXPECT_EQ(devices[1].serialNumber, 0x22220040u);
  EXPECT_EQ(devices[1].moduleAddress, 0x40u);
}

// The addresses the router was asked for a serial number, in order.
std::vector<uint8_t> sProbed(const virtualmodule::ModuleCore& core) {
  std::vector<uint8_t> probed;
  for (const virtualmodule::Packet& packet : core.packetsFromHost())
    if (packet.payload.size() >= 2 && packet.payload[0] == Halvik::Zepric::SystemClass::COMMAND &&
        packet.payload[1] == (Halvik::Zepric::SystemClass::systemSerialNumber | 0x40))
      probed.push_back(packet.address);
  return probed;
}

// Looking for one module, the scan ends with its answer: what was still outstanding is not
// waited for, and no address after those is asked.
TEST_F(NetworkScanTest, AScanThatHasItsModuleStopsThere) {
  NetworkModule network(sRouter());
  for (uint8_t address : {10, 200}) network.core.addModule(sBehind(address));
  linkSpec spec{};
  spec.type = TCPIP;
  spec.ipAddress = inet_addr(kPrivateNetworkAddress);
  spec.port = network.server.port();
  Halvik::Zepric::Module router(2, 0);
  ASSERT_EQ(router.connectFromSpec(spec), aErrNone);
  Halvik::Zepric::SystemClass routerSystem;
  routerSystem.init(&router, 0);
  ASSERT_EQ(routerSystem.routeToMe(1), aErrNone);

  std::vector<uint8_t> found;
  _scan_module_network(router, 4, [&found](uint8_t address, uint32_t serialNumber) {
    found.push_back(address);
    return serialNumber != kRouterSerial + 10;
  });

  EXPECT_EQ(found, (std::vector<uint8_t>{2, 10}));
  // Silent 4, 6 and 8 hold three places of the window for a whole time-out, so the asking
  // had not gone far when 10 answered.
  const std::vector<uint8_t> probed = sProbed(network.core);
  ASSERT_FALSE(probed.empty());
  EXPECT_LT(*std::max_element(probed.begin(), probed.end()), 200) << "the module at 200 was asked";
  EXPECT_TRUE(std::is_sorted(probed.begin(), probed.end())) << "asked in address order";
  routerSystem.routeToMe(0);
}

}  // namespace
