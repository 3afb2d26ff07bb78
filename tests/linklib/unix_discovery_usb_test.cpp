/*
 * Runs USB discovery against an emulated bus and is skipped where no emulation is available. It
 * checks which devices are listed, how the serial string and product id become spec fields, how
 * the callback's answers shape the count, lookups after an unplug and a replug, and that a device
 * whose claims fail is still listed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "UsbTestbed.h"
#include "aDiscovery.h"

namespace {

struct Collected {
  std::vector<linkSpec> specs;
  // SIZE_MAX means the callback never asks the search to stop.
  size_t stopAfter = SIZE_MAX;
  bool take = true;
};

bool collect(const linkSpec* spec, bool* success, void* ref) {
  auto& collected = *static_cast<Collected*>(ref);
  collected.specs.push_back(*spec);
  *success = collected.take;
  // Returns false once the collected count reaches stopAfter, ending the search after that spec.
  return collected.specs.size() < collected.stopAfter;
}

class UsbDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_USB_EMULATION();
    bus_ = std::make_unique<UsbTestbed>();
  }
  std::unique_ptr<UsbTestbed> bus_;
};

TEST_F(UsbDiscoveryTest, ListsOnlyModulesWithAnEightDigitSerial) {
  UsbDeviceLayout otherVendor = UsbDeviceLayout::module("11111111");
  otherVendor.vendorId = ZEPRIC_USB_VENDOR_ID ^ 0x100;
  // Only this device and "00000007" qualify. The others are dropped for a serial of 7 or 9
  // characters, non-hex digits, bit 15 set in the product id, or a different vendor id.
  bus_->add(UsbDeviceLayout::module("40F5849A", 0x0113));
  bus_->add(UsbDeviceLayout::module("0001ABC"));           // 7 characters
  bus_->add(UsbDeviceLayout::module("0001ABCDE"));         // 9 characters
  bus_->add(UsbDeviceLayout::module("0001XYZ1"));          // not hexadecimal
  bus_->add(UsbDeviceLayout::module("22222222", 0x8013));  // product bit 15
  bus_->add(otherVendor);
  bus_->add(UsbDeviceLayout::module("00000007", 0x7F05));

  Collected collected;
  EXPECT_EQ(aDiscovery_EnumerateModules(USB, collect, &collected), 2);
  ASSERT_EQ(collected.specs.size(), 2u);
  // The bus's list order is the emulation's, not the order the devices were added in.
  std::sort(collected.specs.begin(), collected.specs.end(),
            [](const linkSpec& a, const linkSpec& b) { return a.serialNumber > b.serialNumber; });
  linkSpec first = collected.specs[0];
  EXPECT_EQ(first.type, USB);
  EXPECT_EQ(first.serialNumber, 0x40F5849Au);
  // For USB the serial number is also stored in ipAddress, while the address, router and port
  // fields stay zero.
  EXPECT_EQ(first.ipAddress, 0x40F5849Au);
  // The model is the product id's low byte: 0x0113 gives 0x13 and 0x7F05 gives 0x05.
  EXPECT_EQ(first.model, 0x13u);
  EXPECT_EQ(first.moduleAddress, 0u);
  EXPECT_EQ(first.routerAddress, 0u);
  EXPECT_EQ(first.routerSerialNumber, 0u);
  EXPECT_EQ(first.port, 0u);
  EXPECT_EQ(collected.specs[1].serialNumber, 7u);
  EXPECT_EQ(collected.specs[1].model, 0x05u);
}

TEST_F(UsbDiscoveryTest, CallbackDecidesCountAndEnd) {
  bus_->add("00000001");
  bus_->add("00000002");
  Collected stopAtFirst;
  stopAtFirst.stopAfter = 1;
  EXPECT_EQ(aDiscovery_EnumerateModules(USB, collect, &stopAtFirst), 1);
  EXPECT_EQ(stopAtFirst.specs.size(), 1u);

  Collected declined;
  declined.take = false;
  EXPECT_EQ(aDiscovery_EnumerateModules(USB, collect, &declined), 0);
  EXPECT_EQ(declined.specs.size(), 2u);
}

TEST_F(UsbDiscoveryTest, FindsBySerialAndSeesReplugs) {
  EmulatedUsbModule& module = bus_->add("0001ABCD");
  bus_->add("00000002");
  linkSpec* found = aDiscovery_FindModule(USB, 0x0001ABCD);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->serialNumber, 0x0001ABCDu);
  aLinkSpec_Destroy(&found);

  module.unplug();
  // After the unplug the same serial is no longer found, and after the replug the new serial is.
  // Each lookup therefore reflects the bus as it is now.
  EXPECT_EQ(aDiscovery_FindModule(USB, 0x0001ABCD), nullptr);
  module.plug("DEADDEAD");
  found = aDiscovery_FindModule(USB, 0xDEADDEAD);
  ASSERT_NE(found, nullptr);
  aLinkSpec_Destroy(&found);
}

TEST_F(UsbDiscoveryTest, ModuleInUseIsStillListed) {
  EmulatedUsbModule& module = bus_->add("0001ABCD");
  // Claims on the device fail with EBUSY, yet it is still counted, so listing does not depend on a
  // claim succeeding.
  module.failClaimsWith(EBUSY);
  Collected collected;
  EXPECT_EQ(aDiscovery_EnumerateModules(USB, collect, &collected), 1);
}

}  // namespace
