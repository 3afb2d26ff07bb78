/*
 * Runs the virtual module on an emulated USB bus and talks to it through the host library's Module
 * and SystemClass, the way a real host would. Each test gets a fresh bus and module, with the
 * module's restart delay cut to 50 ms. The tests cover three things: a version read that must
 * match the device model, a restart that makes the module disappear and re-enumerate under another
 * serial, and loader faults that change which serial comes back or keep the module off the bus.
 * Everything the module does on its own is awaited with eventually(), because it happens on other
 * threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "LoaderAccess.h"
#include "Module.h"
#include "SystemClass.h"
#include "UsbVirtualModule.h"
#include "aDiscovery.h"

namespace {

using Halvik::Zepric::Module;
using Halvik::Zepric::SystemClass;

// Only the serial and the version are set. The tests compare against version.packed() of the
// module's own model, so the exact numbers 3.2.1 only have to be consistent.
virtualmodule::DeviceModel device(uint32_t serial) {
  virtualmodule::DeviceModel d;
  d.serialNumber = serial;
  d.version = {3, 2, 1};
  return d;
}

template <typename Condition>
bool eventually(Condition condition) {
  // Polls every 5 ms for up to 5 s, then checks once more after the loop. A condition that turns
  // true just at the deadline still counts.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return condition();
}

class UsbVirtualModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip happens before anything is built, so TearDown resets an empty pointer, which does
    // nothing.
    SKIP_WITHOUT_USB_EMULATION();
    bus_ = std::make_unique<UsbTestbed>();
    module_ = std::make_unique<UsbVirtualModule>(*bus_, device(0x40F5849A));
    // A 50 ms restart keeps the restart tests fast while still running through the real
    // leave-and-return path.
    module_->setRestartDelay(std::chrono::milliseconds(50));
  }
  void TearDown() override { module_.reset(); }

  // Returns 0 when no module with that serial can be connected. Otherwise it returns the packed
  // version the system entity reports, and it disconnects first so the module sees the interface
  // released.
  static uint32_t versionOver(uint32_t serial) {
    linkSpec spec{};
    spec.type = USB;
    spec.serialNumber = serial;
    Module module(2, 0);
    if (module.connectFromSpec(spec) != aErrNone) return 0;
    SystemClass system;
    system.init(&module, 0);
    uint32_t packed = 0;
    system.getVersion(&packed);
    module.disconnect();
    return packed;
  }

  std::unique_ptr<UsbTestbed> bus_;
  std::unique_ptr<UsbVirtualModule> module_;
};

TEST_F(UsbVirtualModuleTest, AnswersTheHostOverUsb) {
  // The packed version over USB must equal what the module's own model at address 2 packs to.
  EXPECT_EQ(versionOver(0x40F5849A), module_->core().device(2).version.packed());
  EXPECT_FALSE(module_->core().connected());  // the host let the interface go
}

TEST_F(UsbVirtualModuleTest, RestartLeavesTheBusAndComesBackUnderTheNewSerial) {
  linkSpec spec{};
  spec.type = USB;
  spec.serialNumber = 0x40F5849A;
  Module module(2, 0);
  ASSERT_EQ(module.connectFromSpec(spec), aErrNone);
  ASSERT_TRUE(eventually([&] { return module_->core().connected(); }));

  // A loader start: the module reboots with the serial number of an unset loader.
  module_->core().withModule(
      2, [](virtualmodule::ModuleNode& node) { node.device().serialNumber = 0xDEADDEAD; });
  // Dropping the link after the serial change makes the module restart, so it re-enumerates as
  // 0xDEADDEAD.
  module_->core().dropLink();
  ASSERT_TRUE(eventually([&] { return module_->restarts() == 1; }));
  module.disconnect();

  EXPECT_EQ(aDiscovery_FindModule(USB, 0x40F5849A), nullptr);
  linkSpec* found = aDiscovery_FindModule(USB, 0xDEADDEAD);
  ASSERT_NE(found, nullptr);
  aLinkSpec_Destroy(&found);
  EXPECT_EQ(versionOver(0xDEADDEAD), module_->core().device(2).version.packed());
}

TEST_F(UsbVirtualModuleTest, TheLoaderRunsAsDeadDeadUntilTheRebootBringsTheOwnSerialBack) {
  virtualmodule::LoaderFaults faults;
  faults.defaultSerialInLoader = true;
  virtualmodule::LoaderAccess(module_->core()).setFaults(faults);
  // Sub-command bytes of the loader command 0x5F, sent as a one-byte payload to module address 2.
  const uint8_t load = 0x02, reboot = 0x06;

  Module module(2, 0);
  ASSERT_EQ(module.connect(USB, 0x40F5849A), aErrNone);
  ASSERT_EQ(module.getLink()->sendPacket(2, 0x5F, 1, &load), aErrNone);
  ASSERT_TRUE(eventually([&] { return module_->restarts() == 1; }));
  module.disconnect();
  // With defaultSerialInLoader, the LOAD restart brings the loader up under 0xDEADDEAD, so the own
  // serial is no longer found.
  EXPECT_EQ(aDiscovery_FindModule(USB, 0x40F5849A), nullptr);

  ASSERT_EQ(module.connect(USB, 0xDEADDEAD), aErrNone);
  ASSERT_EQ(module.getLink()->sendPacket(2, 0x5F, 1, &reboot), aErrNone);
  // The REBOOT from the loader is the second restart, and it restores the own serial.
  ASSERT_TRUE(eventually([&] { return module_->restarts() == 2; }));
  module.disconnect();
  linkSpec* found = aDiscovery_FindModule(USB, 0x40F5849A);
  ASSERT_NE(found, nullptr);
  aLinkSpec_Destroy(&found);
}

TEST_F(UsbVirtualModuleTest, AModuleThatNeverComesBackStaysOffTheBus) {
  virtualmodule::LoaderFaults faults;
  faults.goneAfterReboot = true;
  virtualmodule::LoaderAccess(module_->core()).setFaults(faults);
  const uint8_t reboot = 0x06;

  Module module(2, 0);
  ASSERT_EQ(module.connect(USB, 0x40F5849A), aErrNone);
  ASSERT_EQ(module.getLink()->sendPacket(2, 0x5F, 1, &reboot), aErrNone);
  // With goneAfterReboot the module leaves the bus and never counts a completed restart.
  ASSERT_TRUE(eventually([&] { return module_->gone(); }));
  module.disconnect();
  EXPECT_EQ(aDiscovery_FindModule(USB, 0x40F5849A), nullptr);
  EXPECT_EQ(module_->restarts(), 0);
}

}  // namespace
