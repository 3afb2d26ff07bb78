/*
 * Gives the emulated serial downloader its HID identity and wires a loop. Reports the host writes
 * go through the device's peer callback to the framer, which feeds the ROM core. The core's
 * replies come back through the framer's callback as input reports.
 */
#include "HidSdpRom.h"

namespace {

// Vendor-defined: output report 1 (a 16-byte command) and 2 (up to 1024 data bytes), input
// report 3 (4-byte security word) and 4 (64 bytes of status or data).
const std::vector<uint8_t> kReportDescriptor = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,                          //
    0x85, 0x01, 0x19, 0x01, 0x29, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,  //
    0x75, 0x08, 0x95, 0x10, 0x91, 0x02,                                //
    0x85, 0x02, 0x19, 0x01, 0x29, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,  //
    0x75, 0x08, 0x96, 0x00, 0x04, 0x91, 0x02,                          //
    0x85, 0x03, 0x19, 0x01, 0x29, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,  //
    0x75, 0x08, 0x95, 0x04, 0x81, 0x02,                                //
    0x85, 0x04, 0x19, 0x01, 0x29, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,  //
    0x75, 0x08, 0x95, 0x40, 0x81, 0x02,                                //
    0xC0};

}  // namespace

// Static, so the constructor can pass it to addHid in hid_'s initialiser before any member exists.
HidDeviceLayout HidSdpRom::layout() {
  HidDeviceLayout layout;
  layout.vendorId = 0x1FC9;
  layout.productId = 0x0130;
  layout.manufacturer = "Emulated boot ROM";
  layout.product = "Emulated i.MX RT1050 serial downloader";
  layout.reportDescriptor = kReportDescriptor;
  return layout;
}

// Members are built in declaration order (core_, hid_, framer_), so hid_ is bound before framer_'s
// reply callback is made.
HidSdpRom::HidSdpRom(UsbTestbed& bus, imxsdprom::RomSettings settings)
    : core_(settings),
      hid_(bus.addHid(layout())),
      framer_(core_, [this](const std::vector<uint8_t>& report) { hid_.sendToHost(report); }) {
  // The peer is set last, once framer_ exists.
  hid_.setPeer([this](const uint8_t* report, size_t length) { framer_.fromHost(report, length); });
}

// The peer is cleared before framer_ and core_ are destroyed after this body.
HidSdpRom::~HidSdpRom() { hid_.setPeer(nullptr); }
