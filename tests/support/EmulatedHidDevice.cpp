/*
 * Emulates one USB HID device on a umockdev testbed. The constructor registers a chain of four
 * sysfs devices (USB device, interface, HID device, hidraw node), turns the node into a FIFO under
 * the testbed root, and attaches an ioctl handler whose signals reach onWrite and onIoctl on
 * umockdev's worker thread. sendToHost queues input reports, and the feeder thread, woken through
 * an eventfd, moves them into the FIFO one at a time. mutex_ guards the queues and flags shared by
 * the test thread, the feeder and the worker, while callbackMutex_ guards only the peer. The
 * destructor joins the feeder before it unplugs, detaches and closes the descriptors.
 */
#include "EmulatedHidDevice.h"

#include "EmulatedUsbModule.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int kHidrawMajor = 241;
constexpr uint32_t kBusUsb = 3;

// Gives four lowercase hex digits and a newline, the form of these sysfs attributes; for example
// 0x1a2b becomes "1a2b\n".
std::string hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x\n", value);
  return text;
}

// Resolves the ioctl argument as a pointer to size bytes of the caller's memory. The result is a
// new reference that the caller unrefs, or null when the argument cannot be resolved.
UMockdevIoctlData* pointee(UMockdevIoctlClient* client, size_t size) {
  return umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
}

}  // namespace

EmulatedHidDevice::EmulatedHidDevice(UMockdevTestbed* testbed, int portNumber, int deviceNumber,
                                     int index, HidDeviceLayout layout)
    : testbed_(testbed), layout_(std::move(layout)) {
  // Worked example with port 2, index 0, vendor 0x1234 and product 0x5678: "1-2", interface
  // "1-2:1.0", "0003:1234:5678.0001", HID_ID "0003:00001234:00005678", node "/dev/hidraw0" and dev
  // "241:0\n".
  char usbName[16], hidName[32], hidId[48], hidrawName[16], dev[16], minor[8], busnum[8], devnum[8];
  std::snprintf(usbName, sizeof usbName, "1-%d", portNumber);
  std::snprintf(busnum, sizeof busnum, "1\n");
  std::snprintf(devnum, sizeof devnum, "%d\n", deviceNumber);
  std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", layout_.vendorId, layout_.productId,
                index + 1);
  std::snprintf(hidId, sizeof hidId, "0003:%08X:%08X", layout_.vendorId, layout_.productId);
  std::snprintf(hidrawName, sizeof hidrawName, "hidraw%d", index);
  std::snprintf(dev, sizeof dev, "%d:%d\n", kHidrawMajor, index);
  std::snprintf(minor, sizeof minor, "%d", index);
  node_ = std::string("/dev/") + hidrawName;
  const std::string interfaceName = std::string(usbName) + ":1.0";
  const std::string manufacturer = layout_.manufacturer + "\n", product = layout_.product + "\n",
                    serial = layout_.serial + "\n";

  // Each level names the one before as its parent and is added only if that one was made. A null
  // at any step leaves hidraw null, and the throw below fires. Each call ends its attribute list
  // with a null and then its property list with a second null.
  gchar* usb = umockdev_testbed_add_device(
      testbed_, "usb", usbName, nullptr, "idVendor", hex4(layout_.vendorId).c_str(), "idProduct",
      hex4(layout_.productId).c_str(), "manufacturer", manufacturer.c_str(), "product",
      product.c_str(), "serial", serial.c_str(), "bcdDevice", "0100\n", "busnum", busnum, "devnum",
      devnum, nullptr, "DEVTYPE", "usb_device", nullptr);
  gchar* interface = usb ? umockdev_testbed_add_device(testbed_, "usb", interfaceName.c_str(), usb,
                                                       "bInterfaceNumber", "00\n", nullptr,
                                                       "DEVTYPE", "usb_interface", nullptr)
                         : nullptr;
  gchar* hid =
      interface ? umockdev_testbed_add_device(testbed_, "hid", hidName, interface, nullptr,
                                              "HID_ID", hidId, "HID_NAME", layout_.product.c_str(),
                                              "HID_UNIQ", layout_.serial.c_str(), nullptr)
                : nullptr;
  gchar* hidraw = hid ? umockdev_testbed_add_device(testbed_, "hidraw", hidrawName, hid, "dev", dev,
                                                    nullptr, "DEVNAME", node_.c_str(), "MAJOR",
                                                    "241", "MINOR", minor, nullptr)
                      : nullptr;
  if (!hidraw) throw std::runtime_error("umockdev refused the HID device");
  // The report descriptor is set on the HID device before the "add" uevent below, so a host that
  // reacts to that event can read it.
  umockdev_testbed_set_attribute_binary(testbed_, hid, "report_descriptor",
                                        layout_.reportDescriptor.data(),
                                        static_cast<gssize>(layout_.reportDescriptor.size()));
  // hidapi finds the HID device's uevent and descriptor through the node's "device" link.
  umockdev_testbed_set_attribute_link(testbed_, hidraw, "device", "..");
  // The syspaths are copied into strings before the four gchar results are freed.
  usbSyspath_ = usb;
  hidrawSyspath_ = hidraw;
  for (gchar* path : {usb, interface, hid, hidraw}) g_free(path);

  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  const std::string fifoPath = std::string(root) + node_;
  g_free(root);
  // The FIFO is the file at the node's path inside the testbed root. Its parent directories are
  // made first, and any node left from before is removed so that mkfifo can succeed.
  g_mkdir_with_parents(fifoPath.substr(0, fifoPath.rfind('/')).c_str(), 0755);
  unlink(fifoPath.c_str());
  if (mkfifo(fifoPath.c_str(), 0666) != 0) throw std::runtime_error("cannot make the hidraw FIFO");
  // Because the FIFO is opened read-write, open does not block waiting for another end. Because it
  // is nonblocking, a full pipe makes write fail instead of wait, and feed leaves the report
  // queued.
  fifo_ = open(fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC);
  if (fifo_ < 0 || wake_ < 0) throw std::runtime_error("cannot open the hidraw FIFO");
  // One page holds one report: the pipe is writable again only once the host took it all.
  fcntl(fifo_, F_SETPIPE_SZ, 4096);

  // Both signals are connected before the handler is attached, so no call can arrive at a handler
  // that has no callbacks.
  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedHidDevice::onIoctl), this);
  g_signal_connect(handler_, "handle-write", G_CALLBACK(&EmulatedHidDevice::onWrite), this);
  // This publishes the fields set so far to the thread that umockdev uses to call onIoctl and
  // onWrite.
  handOverEmulationState();
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, node_.c_str(), handler_, &error)) {
    std::string message = error ? error->message : "unknown";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot attach the hidraw emulation: " + message);
  }
  // The tree is opened to all users only after the attach has made its files. Then the "add"
  // uevent announces the node, and only then does the feeder start.
  shareTestbedWithAllUsers(testbed_);
  umockdev_testbed_uevent(testbed_, hidrawSyspath_.c_str(), "add");
  feeder_ = std::thread([this] { feed(); });
}

// The steps run in this order. The feeder is stopped and joined first. The peer is cleared next,
// which waits for a call under way. Then the device is unplugged, which does nothing if it was
// already unplugged. The signals are disconnected before the detach so that no callback reaches a
// half-destroyed object. The descriptors are closed last.
EmulatedHidDevice::~EmulatedHidDevice() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake();
  feeder_.join();
  setPeer(nullptr);
  unplug();
  g_signal_handlers_disconnect_by_data(handler_, this);
  umockdev_testbed_detach_ioctl(testbed_, node_.c_str(), nullptr);
  handOverEmulationState();
  g_object_unref(handler_);
  close(wake_);
  close(fifo_);
}

void EmulatedHidDevice::setPeer(HostReport peer) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  peer_ = std::move(peer);
}

// The eventfd makes the feeder's poll return, so that the feeder starts waiting for POLLOUT now
// that a report waits.
void EmulatedHidDevice::sendToHost(const std::vector<uint8_t>& report) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    toHost_.push_back(report);
  }
  wake();
}

std::vector<std::vector<uint8_t>> EmulatedHidDevice::reportsFromHost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fromHost_;
}

// The present_ flag makes a second call, including the destructor's call after an explicit unplug,
// do nothing. The remove uevent is sent for the node before the USB device is taken out of the
// testbed.
void EmulatedHidDevice::unplug() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_) return;
    present_ = false;
  }
  umockdev_testbed_uevent(testbed_, hidrawSyspath_.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, usbSyspath_.c_str());
}

void EmulatedHidDevice::wake() {
  const uint64_t one = 1;
  if (write(wake_, &one, sizeof one) != sizeof one) throw std::runtime_error("eventfd write");
}

// The feeder waits for POLLOUT only while a report is queued, so an empty queue does not make it
// spin on a writable pipe. A report is removed from the queue only when one write took all of it;
// a short or failed write leaves it at the front for the next try.
void EmulatedHidDevice::feed() {
  for (;;) {
    bool waiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      waiting = !toHost_.empty();
    }
    pollfd fds[2] = {{wake_, POLLIN, 0}, {fifo_, static_cast<short>(waiting ? POLLOUT : 0), 0}};
    // A failed poll, such as one broken by a signal, simply loops again.
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      // Reading the eventfd resets its counter to zero, however many wakes were added, so that
      // POLLIN does not stay raised.
      if (read(wake_, &count, sizeof count) < 0) continue;
    }
    if (!(fds[1].revents & POLLOUT)) continue;
    // The lock is held across the write because front() refers into the deque, which sendToHost
    // changes.
    std::lock_guard<std::mutex> lock(mutex_);
    if (toHost_.empty()) continue;
    const std::vector<uint8_t>& report = toHost_.front();
    if (write(fifo_, report.data(), report.size()) == static_cast<ssize_t>(report.size()))
      toHost_.pop_front();
  }
}

// The written buffer is copied and recorded under mutex_. Then the peer runs under callbackMutex_
// alone, so it can call sendToHost, which takes mutex_. The write completes with its full length
// only after the peer has returned.
int EmulatedHidDevice::onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  handOverEmulationState();
  auto& device = *static_cast<EmulatedHidDevice*>(self);
  UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
  std::vector<uint8_t> report(buffer->data, buffer->data + buffer->data_len);
  {
    std::lock_guard<std::mutex> lock(device.mutex_);
    device.fromHost_.push_back(report);
  }
  {
    std::lock_guard<std::mutex> lock(device.callbackMutex_);
    if (device.peer_) device.peer_(report.data(), report.size());
  }
  umockdev_ioctl_client_complete(client, static_cast<long>(report.size()), 0);
  handOverEmulationState();
  return TRUE;
}

int EmulatedHidDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  handOverEmulationState();
  // Returning TRUE marks the request as handled. The two hand-overs order memory between this
  // worker thread and the test's threads.
  static_cast<EmulatedHidDevice*>(self)->answerIoctl(client);
  handOverEmulationState();
  return TRUE;
}

void EmulatedHidDevice::answerIoctl(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* data = nullptr;
  // Each branch first resolves the argument at the size its request needs. If that fails, the
  // condition is false and the request falls through to ENOTTY.
  if (request == HIDIOCGRDESCSIZE && (data = pointee(client, sizeof(int)))) {
    const int size = static_cast<int>(layout_.reportDescriptor.size());
    std::memcpy(data->data, &size, sizeof size);
  } else if (request == HIDIOCGRDESC &&
             (data = pointee(client, sizeof(hidraw_report_descriptor)))) {
    auto* descriptor = reinterpret_cast<hidraw_report_descriptor*>(data->data);
    // A layout descriptor longer than HID_MAX_DESCRIPTOR_SIZE is cut to that size, both in size
    // and in value.
    const size_t size = std::min<size_t>(layout_.reportDescriptor.size(), HID_MAX_DESCRIPTOR_SIZE);
    descriptor->size = static_cast<uint32_t>(size);
    std::memcpy(descriptor->value, layout_.reportDescriptor.data(), size);
  } else if (request == HIDIOCGRAWINFO && (data = pointee(client, sizeof(hidraw_devinfo)))) {
    auto* info = reinterpret_cast<hidraw_devinfo*>(data->data);
    info->bustype = kBusUsb;
    // The devinfo fields are signed, so the bit pattern is kept; for example 0x8000 reads as
    // -32768.
    info->vendor = static_cast<int16_t>(layout_.vendorId);
    info->product = static_cast<int16_t>(layout_.productId);
  } else {
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return;
  }
  // Only the three answered branches get here, each with a non-null data, so the unref always has
  // a reference to drop.
  umockdev_ioctl_client_complete(client, 0, 0);
  g_object_unref(data);
}
