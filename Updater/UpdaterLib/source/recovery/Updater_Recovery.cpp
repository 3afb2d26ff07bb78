#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <initializer_list>
#include <memory>
#include <vector>

#include "BirdFile.h"
#include "Failure.h"
#include "UpdateServerRequest.h"
#include "Updater.h"
#include "Updater_Recovery.h"
#include "aTime.h"

namespace {

// The fingerprint step of a recovery always meets an LPC boot ROM at this rate.
constexpr uint32_t kFingerprintBaud = 115200;

// The rates an LPC boot ROM is looked for at, the one asked for first. A chip that an earlier run
// left synchronised listens only at the rate that run last spoke to it at: the fingerprint rate,
// or the flash rate given with -o, which the next run is given again.
std::vector<uint32_t> _probe_rates(std::initializer_list<uint32_t> candidates) {
  std::vector<uint32_t> rates;
  for (const uint32_t rate : candidates) {
    if (std::find(rates.begin(), rates.end(), rate) == rates.end()) rates.push_back(rate);
  }
  return rates;
}

bool _has_firmware(const BirdFile& image) {
  for (const BirdBlock& block : image.FindBlocks(BirdFile::BLOCK_TYPE_FIRMWARE)) {
    if (block.length > 4) return true;
  }
  return false;
}

// What stands at a port that is no serial line, when that is what it is: no boot ROM can answer
// there, whatever each family's attempt made of it. The boot ROM's HID device is no port.
Failure _serial_line_problem(const std::string& port) {
  if (port == kHidBootRomPort) return Failure();
  struct stat status;
  if (stat(port.c_str(), &status) != 0) return Failure::FromErrno(errno);
  if (S_ISREG(status.st_mode)) return Failure(aErrMode, "it is a regular file, not a serial port");
  if (S_ISDIR(status.st_mode)) return Failure(aErrMode, "it is a directory, not a serial port");
  if (!S_ISCHR(status.st_mode)) return Failure(aErrMode, "it is not a serial port");
  const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failure::FromErrno(errno);
  const bool terminal = isatty(fd) == 1;
  close(fd);
  return terminal ? Failure() : Failure(aErrMode, "it is a device, but not a serial port");
}

}  // namespace

std::vector<std::unique_ptr<BootRomChip>> _boot_rom_chips(UpdaterDisplayInterface& display,
                                                          Updater& updater) {
  std::vector<std::unique_ptr<BootRomChip>> chips;
  chips.push_back(_lpc_chip(display));
  chips.push_back(_imx_chip(display, updater));
  return chips;
}

bool Updater::Get_Fingerprint(Fingerprint& fingerprint, const std::string& serialPort,
                              uint32_t serialNumber, const std::string& birdFile, uint32_t baudRate,
                              bool reset, Failure* why) {
  return read_fingerprint(fingerprint, serialPort, serialNumber, birdFile,
                          _probe_rates({baudRate, kFingerprintBaud}), reset, why);
}

bool Updater::read_fingerprint(Fingerprint& fingerprint, const std::string& serialPort,
                               uint32_t serialNumber, const std::string& birdFile,
                               const std::vector<uint32_t>& rates, bool reset, Failure* why) {
  Failure found;
  for (const std::unique_ptr<BootRomChip>& family : chips_) {
    if (!family->Probe(serialPort)) continue;
    chip_ = family.get();
    chipType = family->Type();
    const Failure failure =
        chip_->Get_Fingerprint(fingerprint, serialPort, serialNumber, birdFile, rates, reset);
    if (!failure.Failed()) return true;
    found.Then(failure);
  }
  if (why != nullptr) {
    Failure line = _serial_line_problem(serialPort);
    *why = (line.Failed() ? line : found).Within(serialPort);
  }
  return false;
}

bool Updater::Recover_Firmware(const std::string& serialPort, uint32_t build, uint32_t baudRate,
                               uint32_t serialNumber, const std::string& birdFile, bool) {
  OutcomeScope scope(recorder_, Outcome::Command::Recovery, serialNumber);
  return scope.Finish(
      recover_firmware(scope.Record(), serialPort, build, baudRate, serialNumber, birdFile));
}

// A module in need of recovery runs no firmware build, so there is no build before.
bool Updater::recover_firmware(Outcome& outcome, const std::string& serialPort, uint32_t build,
                               uint32_t baudRate, uint32_t serialNumber,
                               const std::string& birdFile) {
  if (serialPort.empty()) {
    display.message(UpdaterDisplayInterface::ERROR,
                    "Must specify the serial port used for connecting");
    return false;
  }
  const uint64_t start = aTime_GetMSTicks();
  // A file named for the recovery is judged before the chip is reached: reading the fingerprint
  // already talks to its boot ROM, and an i.MX one is even given a loader.
  std::unique_ptr<BirdFile> image;
  if (!birdFile.empty()) {
    image = load_transfer_image("Recovering", birdFile, serialNumber, build, false);
    if (!image) return false;
  }
  Fingerprint fingerprint;
  // A chip that -N synchronised earlier in the run listens at the rate -N used, where a fresh
  // chip takes any rate.
  const uint32_t probeBaud =
      chip_ != nullptr && chip_->Baud() != 0 ? chip_->Baud() : kFingerprintBaud;
  Failure why;
  if (!read_fingerprint(fingerprint, serialPort, serialNumber, birdFile,
                        _probe_rates({probeBaud, baudRate, kFingerprintBaud}), false, &why)) {
    display.message(UpdaterDisplayInterface::ERROR, "Could not get Device Identifier");
    ShowCause(display, why);
    return false;
  }

  uint32_t recoveryBuild = build;
  if (birdFile.empty()) {
    // Without an answer the caller's serial number and build stand.
    UpdateServerRequest::GetRecoveryInfo(fingerprint.word, serialNumber, recoveryBuild,
                                         serverURL.c_str());
    if (build != 0) recoveryBuild = build;
    // The store has no device 00000000; nothing may be looked up or created under it.
    if (serialNumber == 0) {
      display.message(UpdaterDisplayInterface::ERROR,
                      "Device for this chip unknown: give its serial number (-d) or a bird "
                      "file (-f)");
      return false;
    }
  }

  outcome.serialNumber = serialNumber;
  if (!image)
    image = load_transfer_image("Recovering", birdFile, serialNumber, recoveryBuild, true);
  if (!image) return false;
  if (image->NeedsSerialPatch()) {
    display.message(UpdaterDisplayInterface::ERROR, "Updater does not support offline recovery");
    return false;
  }
  // A file given alone names its device itself.
  if (outcome.serialNumber == 0) outcome.serialNumber = image->GetSerialNumber();
  // Erasing the chip or rebooting its loader into nothing would leave it worse than before.
  if (!_has_firmware(*image)) {
    display.message(UpdaterDisplayInterface::ERROR, "Bird file holds no firmware");
    return false;
  }

  outcome.changed = true;
  const bool recovered = chip_->Recover(*image, serialPort, baudRate, serialNumber, fingerprint);
  // Nothing reads the chip's build back: what it runs is the image's, once it all went in.
  if (recovered) outcome.buildAfter = image->GetBuild() != 0 ? image->GetBuild() : recoveryBuild;
  display.message(UpdaterDisplayInterface::INFO, "Update time: %.4f sec",
                  static_cast<double>(aTime_GetMSTicks() - start) / 1000.0);
  return recovered;
}
