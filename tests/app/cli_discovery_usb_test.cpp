#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "JsonDocument.h"
#include "UpdaterProcess.h"
#include "UsbTestbed.h"
#include "UsbVirtualModule.h"
#include "zpusb_driver.h"

namespace {

virtualmodule::DeviceModel device(uint32_t serial, uint8_t model,
                                  virtualmodule::FirmwareVersion version, uint32_t build) {
  virtualmodule::DeviceModel d;
  d.serialNumber = serial;
  d.model = model;
  d.version = version;
  d.build = build;
  return d;
}

// Two virtual modules on the emulated USB bus, listed by a separate updater process.
class UsbDiscoveryCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_USB_EMULATION();
    bus_ = std::make_unique<UsbTestbed>();
    first_ =
        std::make_unique<UsbVirtualModule>(*bus_, device(0x40F5849A, 0x13, {2, 1, 7}, 99528558));
    second_ = std::make_unique<UsbVirtualModule>(*bus_, device(0x0001ABCD, 0x11, {1, 0, 12}, 4242));
  }
  void TearDown() override {
    second_.reset();
    first_.reset();
  }

  std::unique_ptr<UsbTestbed> bus_;
  std::unique_ptr<UsbVirtualModule> first_;
  std::unique_ptr<UsbVirtualModule> second_;
  UpdaterProcess updater_;
};

const char kUsbHeader[] =
    "    Device    Module   Router  Model          Firmware Version (Build)\n";

// The two modules on the bus, as the list shows them.
const char* const kListedModules[] = {
    "    40F5849A  02       02      Tamsel         2.1.7 (99528558)\n",
    "    0001ABCD  02       02      Rushel         1.0.12 (4242)\n",
};

TEST_F(UsbDiscoveryCommand, ListsEveryModuleOnUsb) {
  for (const auto& arguments : {std::vector<std::string>{"-D"}, {"-D", "-t", "USB"}}) {
    SCOPED_TRACE(arguments.size());
    ProcessResult r = updater_.Run(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("Searching for Zepric devices\n"
                                     "Discovered Devices: (USB)\n") +
                         kUsbHeader),
              std::string::npos)
        << r.out;
    for (const char* line : kListedModules) EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  }
}

// A stray byte before the answer to the build query puts the link out of step; the query is
// asked again once the link is back in step, so the module is listed with its real build.
TEST_F(UsbDiscoveryCommand, AStrayByteBeforeAReplyStillListsTheModule) {
  virtualmodule::Faults faults;
  faults.strayByte = virtualmodule::StrayByte{{0x49, 0xFF}};
  first_->core().setFaults(faults);
  ProcessResult r = updater_.Run({"-D", "-t", "USB"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(first_->core().faults().strayByte.seen, 1);
  for (const char* line : kListedModules) EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

// The claim answers busy, so no link comes up: the connection error (25) is what is shown.
TEST_F(UsbDiscoveryCommand, ModuleHeldByAnotherProgramGetsAnErrorLine) {
  zpusb* holder = zpusb_create_usb(zpusbModeLibusb);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(zpusb_open_zepric_device(holder, "0001ABCD"), aErrNone);
  ProcessResult r = updater_.Run({"-D"});
  zpusb_close_zepric_device(holder);
  zpusb_destroy(&holder);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    0001ABCD  [Error (25): Is someone else connected to this device?]\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("    40F5849A  02       02      Tamsel         2.1.7 (99528558)\n"),
            std::string::npos)
      << r.out;
}

// On USB a module has no network address; one held elsewhere carries its error instead of a
// version and build.
TEST_F(UsbDiscoveryCommand, JsonHasNoAddressesAndTheErrorOfAHeldModule) {
  zpusb* holder = zpusb_create_usb(zpusbModeLibusb);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(zpusb_open_zepric_device(holder, "0001ABCD"), aErrNone);
  ProcessResult r = updater_.Run({"-D", "--json"});
  zpusb_close_zepric_device(holder);
  zpusb_destroy(&holder);
  EXPECT_EQ(r.status, 0) << r.err;
  nlohmann::json devices = OneJsonDocument(r.out)["devices"];
  ASSERT_EQ(devices.size(), 2u) << r.out;
  if (devices[0]["serial"] != "40F5849A") std::swap(devices[0], devices[1]);
  EXPECT_EQ(devices[0], nlohmann::json::parse(R"({"serial": "40F5849A", "transport": "USB",
      "ip": null, "port": null, "router": null, "module_address": 2, "model": 19,
      "model_name": "Tamsel", "version": "2.1.7", "build": 99528558, "error": null})"));
  EXPECT_EQ(devices[1], nlohmann::json::parse(R"({"serial": "0001ABCD", "transport": "USB",
      "ip": null, "port": null, "router": null, "module_address": null, "model": 17,
      "model_name": "Rushel", "version": null, "build": null,
      "error": {"code": 25, "text": "Connection error"}})"));
  EXPECT_NE(r.err.find("    0001ABCD  [Error (25): Is someone else connected to this device?]\n"),
            std::string::npos)
      << r.err;
}

TEST(UsbDiscoveryCommandEmpty, SaysWhenNoModuleIsAttached) {
  SKIP_WITHOUT_USB_EMULATION();
  UsbTestbed bus;
  bus.add(UsbDeviceLayout::module("0001ABC"));  // a 7-character serial is not a module's
  UpdaterProcess updater;
  ProcessResult r = updater.Run({"-D", "-t", "USB"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Discovered Devices: (USB)\n    No devices found.\n"), std::string::npos)
      << r.out;
}

}  // namespace
