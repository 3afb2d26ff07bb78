#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "HID_SDPLoader.h"
#include "OrdinaryUser.h"
#include "UsbTestbed.h"

namespace {

// The i.MX boot ROM's HID device on the emulated bus, with a hidraw node that only root may
// open, as on a system without the udev rule.
TEST(HidDeviceHints, NameTheUdevRuleForANodeThisUserMayNotOpen) {
  SKIP_WITHOUT_USB_EMULATION();
  if (geteuid() != 0) GTEST_SKIP() << "needs root, so that the node can belong to another user";
  UsbTestbed bus;
  HidDeviceLayout layout;
  layout.vendorId = 0x1FC9;
  layout.productId = 0x0130;
  layout.reportDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0};
  EmulatedHidDevice& rom = bus.addHid(layout);
  ASSERT_EQ(chmod(rom.nodePath().c_str(), 0600), 0) << errno;

  EXPECT_EQ(ErrorLinesAsOrdinaryUser([] { HID_SDPLoader(0x1FC9, 0x0130).init(); }),
            "Hint: no permission to open the boot ROM's HID device " + rom.nodePath() +
                ": install the updater's udev rule (60-updater.rules), then unplug the device "
                "and plug it in again\n");
}

}  // namespace
