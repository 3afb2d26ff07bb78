#pragma once

#include <cstdint>
#include <string>

#include "UpdaterDisplayInterface.h"
#include "aError.h"

// When a device can't be opened, the operator learns what to do about it: one more line at
// ERROR level after what the operation itself reports, and never instead of it. Each hint is
// shown once per run, however often the device is tried. The hints go to the display of the
// run's Updater, which sets it; the device layers that find the cause have no display of
// their own.
namespace access_hints {

// Where the hints go; null (the start) drops them.
void SetDisplay(UpdaterDisplayInterface* display);

// The module with this serial number could not be reached on USB: a hint when another
// program holds it, or when it (or, since a module this user may not open looks absent, any
// of the maker's USB devices) refuses this user. The link layer reports only that the
// connection failed, so the module is tried once more here to learn why.
void UsbModule(uint32_t serialNumber);
// No module was found on USB: a hint when one of the maker's USB devices is attached but this
// user may not open it (it then looks absent, since its serial number can't be read).
void UnopenableUsbModules();
// The module with this serial number was seen on no transport, and nothing says it sits behind
// a router: a hint to name the router, which the updater can't find by itself.
void ModuleBehindRouter(uint32_t serialNumber);
// The boot ROM's HID device (vendor, product) could not be opened.
void HidDevice(uint16_t vendorId, uint16_t productId);
// Opening the serial port failed with this errno: it does not exist, this user may not open
// it (the hint names the group that owns it), or another program holds it.
void SerialPort(const std::string& path, int error);

}  // namespace access_hints
