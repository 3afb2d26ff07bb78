/*
 * Joins a virtual module's protocol core to an emulated USB module and drives the core from a
 * clock thread. The host's bytes reach the core through the peer callback, the core's bytes go out
 * through toHost, and a claim of the interface attaches the core. Restarts the core asks for are
 * only recorded under mutex_; the clock thread then unplugs, waits and plugs the module back in.
 */
#include "UsbVirtualModule.h"

#include <cstdio>
#include <utility>

namespace {

constexpr auto kTick = std::chrono::milliseconds(5);

UsbDeviceLayout withSerial(UsbDeviceLayout layout, const std::string& serial, uint8_t model) {
  layout.serial = serial;
  // Keeps the layout's high byte and puts the model in the low byte; 0x1234 with model 0x07 gives
  // 0x1207.
  layout.productId = static_cast<uint16_t>((layout.productId & 0xFF00) | model);
  return layout;
}

}  // namespace

std::string UsbVirtualModule::serialText(uint32_t serialNumber) {
  char text[9];
  // Eight upper-case, zero-padded hex digits; 0x1ABCD gives "0001ABCD", and nine bytes leave room
  // for the terminator.
  std::snprintf(text, sizeof(text), "%08X", serialNumber);
  return text;
}

UsbVirtualModule::UsbVirtualModule(UsbTestbed& bus, const virtualmodule::DeviceModel& device,
                                   UsbDeviceLayout layout)
    : core_(device),
      usb_(bus.add(withSerial(std::move(layout), serialText(device.serialNumber), device.model))) {
  usb_.setPeer([this](const uint8_t* data, size_t n) {
    core_.fromHost(data, n, virtualmodule::ModuleCore::Clock::now());
  });
  usb_.setClaimObserver([this](bool claimed) {
    if (claimed)
      core_.attach(*this);
    else
      core_.detach();
  });
  // Started last, so the callbacks and members it uses are set up first.
  clock_ = std::thread([this] { run(); });
}

UsbVirtualModule::~UsbVirtualModule() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  clock_.join();
  // Cleared only after the clock thread has stopped, so no callback reaches a core that is being
  // torn down.
  usb_.setPeer(nullptr);
  usb_.setClaimObserver(nullptr);
  core_.detach();
}

void UsbVirtualModule::toHost(const std::vector<uint8_t>& bytes) { usb_.sendToHost(bytes); }

// Runs under the core's lock, so the unplug (which tells the core) waits for the clock thread.
void UsbVirtualModule::dropLink() { restartLink(true); }

void UsbVirtualModule::restartLink(bool comesBack) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    restartWanted_ = true;
    comesBack_ = comesBack;
  }
  wake_.notify_all();
}

void UsbVirtualModule::powerCycle() {
  // The core restarts the link only when a host holds it; the module leaves the bus either way.
  const bool held = core_.connected();
  core_.powerCycle();
  // When no host holds the link the core doesn't restart it, so the module asks for the restart
  // itself.
  if (!held) restartLink(true);
}

void UsbVirtualModule::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_) {
    // Wakes every 5 ms for a tick, or at once for a restart or a stop.
    wake_.wait_for(lock, kTick, [this] { return !running_ || restartWanted_; });
    if (!running_) break;
    // Several requests before a wake become one restart, using the latest comesBack_.
    bool restart = std::exchange(restartWanted_, false);
    const bool comesBack = comesBack_;
    // Unplugging takes the core's lock, while restartLink takes mutex_ under that lock, so holding
    // mutex_ here would deadlock.
    lock.unlock();
    if (restart) {
      usb_.unplug();
      if (comesBack) {
        std::this_thread::sleep_for(restartDelay_.load());
        uint8_t primary = core_.primaryAddress();
        usb_.plug(serialText(core_.device(primary).serialNumber));
        restarts_++;
      } else {
        gone_ = true;
      }
    }
    core_.tick(virtualmodule::ModuleCore::Clock::now());
    lock.lock();
  }
}
