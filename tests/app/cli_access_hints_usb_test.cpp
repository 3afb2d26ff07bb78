#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "BirdWriter.h"
#include "UpdaterProcess.h"
#include "UsbTestbed.h"
#include "UsbVirtualModule.h"
#include "zpusb_driver.h"

namespace {

const char kNoServer[] = "http://127.0.0.1:1/cgi/u";  // refused at once
const char kNoPermission[] =
    "Hint: a module is attached on USB but this user may not open it: install the updater's "
    "udev rule (60-updater.rules), then unplug the device and plug it in again\n";
const char kBusy[] =
    "Hint: the module's USB device is busy: another program holds it; close that program and "
    "try again\n";

// A module on the emulated USB bus that the updater, run as an ordinary user, may not open or
// finds held by another program. The specified output stays as it is; one more line on
// standard error says what to do.
class UsbAccessHints : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_USB_EMULATION();
    bus_ = std::make_unique<UsbTestbed>();
    virtualmodule::DeviceModel device;
    device.serialNumber = 0x40F5849A;
    device.model = 0x13;
    module_ = std::make_unique<UsbVirtualModule>(*bus_, device);
  }
  void TearDown() override {
    if (holder_ != nullptr) zpusb_destroy(&holder_);
    module_.reset();
    bus_.reset();
  }

  // Another program (this test) holds the module's interface.
  void HoldTheModule() {
    holder_ = zpusb_create_usb(zpusbModeLibusb);
    ASSERT_NE(holder_, nullptr);
    ASSERT_EQ(zpusb_open_zepric_device(holder_, "40F5849A"), aErrNone);
  }

  // As a system without the udev rule leaves it: only root may open the node.
  void OnlyRootMayOpen() {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root, so that the updater runs as another user than the node's owner";
    ASSERT_EQ(chmod(module_->usb().nodePath().c_str(), 0600), 0) << errno;
  }

  std::unique_ptr<UsbTestbed> bus_;
  std::unique_ptr<UsbVirtualModule> module_;
  zpusb* holder_ = nullptr;
  UpdaterProcess updater_;
};

// Without permission the module's serial number can't be read, so it looks absent.
TEST_F(UsbAccessHints, DiscoveryNamesTheUdevRuleForAModuleItMayNotOpen) {
  OnlyRootMayOpen();
  ProcessResult r = updater_.Run({"-D"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Discovered Devices: (USB)\n    No devices found.\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, kNoPermission);
}

TEST_F(UsbAccessHints, DiscoveryNamesTheOtherProgramForABusyModule) {
  HoldTheModule();
  ProcessResult r = updater_.Run({"-D", "-t", "USB"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("    40F5849A  [Error (25): Is someone else connected to this device?]\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, kBusy);
}

// A busy module is found on USB, so the update does not go on to look for it on TCP/IP.
TEST_F(UsbAccessHints, UpdateNamesTheOtherProgramAfterItsOwnMessage) {
  birdwriter::FirmwareOptions image;
  image.serial = 0x40F5849A;
  const std::string path = updater_.Home() + "/new.bird";
  ASSERT_TRUE(birdwriter::WriteFirmwareFile(path, image));
  HoldTheModule();
  ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("Failed to connect to module [40F5849A]\n") + kBusy);
  EXPECT_NE(r.out.find("Update time: "), std::string::npos) << r.out;
}

}  // namespace
