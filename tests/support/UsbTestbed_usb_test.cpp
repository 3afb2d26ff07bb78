// A test of the emulated USB bus the *_usb tests run on (UsbTestbed with the uevent wrappers
// of umockdev/), not of the program.

#include <gtest/gtest.h>
#include <libusb.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "UsbTestbed.h"

namespace {

// What libusb does at every start and end of a context: open a uevent listener, then close it.
bool openAndCloseUeventListener() {
  const int fd =
      socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return false;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return bound;
}

// Every plug and unplug hands a uevent to each emulated listener on the bus, while the
// programs under test open and close listeners whenever they search the bus or open a link.
// Neither side may bring the other down.
TEST(UsbTestbedHelper, SurvivesHostsOpeningAndClosingListenersMeanwhile) {
  SKIP_WITHOUT_USB_EMULATION();
  UsbTestbed bus;
  EmulatedUsbModule& module = bus.add("0001ABCD");
  std::atomic<bool> done{false};
  std::atomic<int> listeners{0};
  std::thread host([&] {
    while (!done)
      if (openAndCloseUeventListener()) listeners++;
  });
  // Fewer re-plugs than the 126 device numbers a bus has.
  for (int replug = 0; replug < 100; replug++) {
    module.unplug();
    module.plug();
  }
  done = true;
  host.join();
  EXPECT_GT(listeners.load(), 0);
  // And the bus still shows the module to a host that looks now.
  libusb_context* context = nullptr;
  ASSERT_EQ(libusb_init(&context), LIBUSB_SUCCESS);
  libusb_device** devices = nullptr;
  EXPECT_EQ(libusb_get_device_list(context, &devices), 1);
  libusb_free_device_list(devices, 1);
  libusb_exit(context);
}

}  // namespace
