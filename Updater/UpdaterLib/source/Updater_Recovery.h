#pragma once

// The steps of a recovery through a chip's boot ROM, one source file per kind of chip:
//   Updater_RecoveryLpc.cpp  LPC17xx serial ISP: fingerprint and firmware straight into flash
//   Updater_RecoveryImx.cpp  i.MX RT1050 serial download: a recovery loader in RAM, then the
//                            module loader protocol
// Updater_Recovery.cpp chooses between them.

#include <cstdint>
#include <string>

#include "BirdFile.h"
#include "Updater.h"
#include "UpdaterDisplayInterface.h"
#include "aError.h"

// A started recovery loader gets this many chances, a second apart, to show up on USB.
constexpr int CONNECT_ATTEMPTS = 15;
// The serial number of a module that has none yet: a recovery loader started without a
// known device, and the store's pseudo-device holding the default recovery image.
constexpr uint32_t kNoDeviceSerialNumber = 0xDEADDEAD;
// The serial port text that names the i.MX boot ROM's USB HID device.
constexpr char kHidBootRomPort[] = "USB";

// chipBaud: the rate the chip listens at from now on.
bool _get_fingerprint_lpc(const std::string& port, uint32_t baud, Fingerprint& fingerprint,
                          uint32_t& chipBaud);
// The image's firmware blocks must already be descrambled for this chip, which listens at
// chipBaud; the flash is written at baud.
bool _recover_firmware_lpc(UpdaterDisplayInterface& display, const BirdFile& image,
                           const std::string& port, uint32_t chipBaud, uint32_t baud,
                           const Fingerprint& fingerprint);

bool _get_fingerprint_imx(UpdaterDisplayInterface& display, Updater& updater,
                          const std::string& port, uint32_t serialNumber,
                          const std::string& birdFile, Fingerprint& fingerprint, bool reset);
// aErrNotReady when the boot ROM can't be opened, aErrConnection when it refused a loader
// block or the image holds none; the loader is started only after every block was taken.
aErr _transfer_recovery_loader(UpdaterDisplayInterface& display, const BirdFile& image,
                               const std::string& port);
bool _recover_firmware_imx(UpdaterDisplayInterface& display, const BirdFile& image,
                           uint32_t serialNumber);
