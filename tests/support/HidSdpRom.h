#pragma once

// The i.MX RT1050 boot ROM's serial downloader as the USB HID device 1FC9:0130 on a test's
// emulated bus: what the host writes goes to the ROM core, the core's answers come back as
// input reports. The core's jump hook is free for the test: to make the started loader show
// up as a module, unplug() this device from another thread and add a UsbVirtualModule.

#include "HidFramer.h"
#include "SdpRomCore.h"
#include "UsbTestbed.h"

class HidSdpRom {
 public:
  explicit HidSdpRom(UsbTestbed& bus, imxsdprom::RomSettings settings = imxsdprom::RomSettings());
  ~HidSdpRom();
  HidSdpRom(const HidSdpRom&) = delete;
  HidSdpRom& operator=(const HidSdpRom&) = delete;

  imxsdprom::SdpRomCore& core() { return core_; }
  EmulatedHidDevice& hid() { return hid_; }
  void unplug() { hid_.unplug(); }

  static HidDeviceLayout layout();

 private:
  imxsdprom::SdpRomCore core_;
  EmulatedHidDevice& hid_;
  imxsdprom::HidFramer framer_;
};
