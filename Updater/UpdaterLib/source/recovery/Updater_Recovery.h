#pragma once

// The steps of a recovery through a chip's boot ROM, one source file per kind of chip, each
// behind a BootRomChip:
//   Updater_RecoveryLpc.cpp  LPC17xx serial ISP: fingerprint and firmware straight into flash
//   Updater_RecoveryImx.cpp  i.MX RT1050 serial download: a recovery loader in RAM, then the
//                            module loader protocol
// Updater_Recovery.cpp tries them in the order of _boot_rom_chips.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BirdFile.h"
#include "BootRomChip.h"
#include "Updater.h"
#include "UpdaterDisplayInterface.h"

// A started recovery loader gets this many chances, a second apart, to show up on USB.
constexpr int CONNECT_ATTEMPTS = 15;
// The serial number of a module that has none yet: a recovery loader started without a
// known device, and the store's pseudo-device holding the default recovery image.
constexpr uint32_t kNoDeviceSerialNumber = 0xDEADDEAD;
// The serial port text that names the i.MX boot ROM's USB HID device.
constexpr char kHidBootRomPort[] = "USB";

std::unique_ptr<BootRomChip> _lpc_chip(UpdaterDisplayInterface& display);
std::unique_ptr<BootRomChip> _imx_chip(UpdaterDisplayInterface& display, Updater& updater);
// The families in the order a fingerprint read tries them. An LPC boot ROM is asked first: finding
// none costs a few bytes that an i.MX boot ROM is then made to ignore, where reaching an i.MX boot
// ROM starts a loader on the chip.
std::vector<std::unique_ptr<BootRomChip>> _boot_rom_chips(UpdaterDisplayInterface& display,
                                                          Updater& updater);
