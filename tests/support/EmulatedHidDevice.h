#pragma once

// One USB HID device on an emulated bus, as hidapi's hidraw backend sees it: the udev chain
// (USB device, interface, HID device, hidraw node) with the identity and report descriptor
// hidapi reads, an answering hidraw ioctl interface, and a node whose writes go to a peer.
// Reads are not emulated: the node is a one-page FIFO that a feeder thread fills with exactly
// one input report whenever the host has taken the last, so report boundaries, time-outs and
// poll() are the kernel's own.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

struct HidDeviceLayout {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string manufacturer = "Emulated maker";
  std::string product = "Emulated HID device";
  std::string serial;
  std::vector<uint8_t> reportDescriptor;
};

class EmulatedHidDevice {
 public:
  using HostReport = std::function<void(const uint8_t* report, size_t length)>;

  // The USB device takes port portNumber of bus 1; the node is /dev/hidraw<index>.
  EmulatedHidDevice(UMockdevTestbed* testbed, int portNumber, int deviceNumber, int index,
                    HidDeviceLayout layout);
  ~EmulatedHidDevice();
  EmulatedHidDevice(const EmulatedHidDevice&) = delete;
  EmulatedHidDevice& operator=(const EmulatedHidDevice&) = delete;

  // Receives every report the host writes (report ID first), on umockdev's worker thread.
  // May call sendToHost. Replacing the peer waits for a call under way.
  void setPeer(HostReport peer);
  // Queues one input report (report ID first) for the host's reads; any thread.
  void sendToHost(const std::vector<uint8_t>& report);

  // Every report the host wrote, in order.
  std::vector<std::vector<uint8_t>> reportsFromHost() const;
  const std::string& nodePath() const { return node_; }

  // The device leaves the bus: hidapi no longer finds it. Not from within the peer.
  void unplug();

 private:
  static int onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  void answerIoctl(UMockdevIoctlClient* client);
  void feed();
  void wake();

  UMockdevTestbed* testbed_;
  HidDeviceLayout layout_;
  std::string usbSyspath_;
  std::string hidrawSyspath_;
  std::string node_;
  UMockdevIoctlBase* handler_ = nullptr;
  int fifo_ = -1;
  int wake_ = -1;  // an eventfd: a report was queued, or the feeder must stop
  bool present_ = true;

  mutable std::mutex mutex_;
  std::deque<std::vector<uint8_t>> toHost_;
  std::vector<std::vector<uint8_t>> fromHost_;
  bool stopping_ = false;
  std::mutex callbackMutex_;  // held while the peer runs; never taken under mutex_
  HostReport peer_;
  std::thread feeder_;
};
