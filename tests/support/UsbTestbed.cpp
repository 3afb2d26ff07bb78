/*
 * Owns one umockdev testbed and the emulated devices put on it, handing out bus ports and device
 * numbers in the order devices are added. unavailableReason lets a test skip before building one.
 * The devices hold the testbed pointer, so the destructor frees them before dropping the testbed's
 * reference.
 */
#include "UsbTestbed.h"

#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

std::string UsbTestbed::unavailableReason() {
  if (!std::getenv("UPDATER_UMOCKDEV"))
    return "UPDATER_UMOCKDEV is not set: run under tests/wrappers/run-with-umockdev.sh";
  const char* preload = std::getenv("LD_PRELOAD");
  // Only checks that the preload's name appears somewhere in LD_PRELOAD.
  if (!preload || !std::strstr(preload, "umockdev-preload"))
    return "umockdev's preload is not in LD_PRELOAD";
  return {};
}

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {
  if (!testbed_) throw std::runtime_error("umockdev could not make a testbed");
}

UsbTestbed::~UsbTestbed() {
  hids_.clear();
  modules_.clear();
  nodes_.clear();
  g_object_unref(testbed_);
}

EmulatedUsbModule& UsbTestbed::add(const UsbDeviceLayout& layout) {
  // Modules and HID devices share nextPort_, so ports run 1, 2, 3 across both kinds; a module
  // draws device numbers later through the callback, while a HID device takes one now.
  int port = nextPort_++;
  modules_.push_back(std::make_unique<EmulatedUsbModule>(
      testbed_, 1, port, [this] { return nextDevice_++; }, layout));
  return *modules_.back();
}

EmulatedHidDevice& UsbTestbed::addHid(const HidDeviceLayout& layout) {
  int index = static_cast<int>(hids_.size());
  hids_.push_back(
      std::make_unique<EmulatedHidDevice>(testbed_, nextPort_++, nextDevice_++, index, layout));
  return *hids_.back();
}

EmulatedKernelNode& UsbTestbed::addKernelNode(const std::string& serialText) {
  nodes_.push_back(std::make_unique<EmulatedKernelNode>(testbed_, serialText));
  return *nodes_.back();
}
