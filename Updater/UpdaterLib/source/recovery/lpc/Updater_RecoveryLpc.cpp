#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Log.h"
#include "NXPSerial.h"
#include "NXPSerialPort.h"
#include "Updater_Recovery.h"

namespace {

constexpr int kFirstSector = 0;
constexpr int kLastSector = 29;

// An i.MX boot ROM on the port read the probe's bytes as the start of a 16-byte command and
// would read every later command shifted by as many. The rest of that command (which the ROM
// refuses) puts its framing right again; on a line without an i.MX ROM the bytes do no harm.
constexpr size_t kSdpCommandBytes = 16;
constexpr uint32_t kSdpBaud = 115200;

// How the operator knows this family in a cause line.
constexpr char kFamily[] = "LPC boot ROM";

void _complete_sdp_command(const std::string& port, uint64_t probeBytes) {
  const size_t missing = (kSdpCommandBytes - probeBytes % kSdpCommandBytes) % kSdpCommandBytes;
  if (missing == 0) return;
  std::unique_ptr<NXPSerialPort> line;
  if (NXPSerialPort::Open(port, kSdpBaud, line) != aErrNone) return;
  const uint8_t rest[kSdpCommandBytes] = {};
  line->write(rest, missing);
}

// The steps below only trace their reasons; the operator must still learn that the chip was
// left without firmware.
bool _fail(UpdaterDisplayInterface& display, aErr error) {
  display.message(UpdaterDisplayInterface::ERROR, "Recovery failed [%d, %s]", error,
                  aError_GetErrorText(error));
  return false;
}

// Unlocks the chip and erases all of its flash at the rate asked for. The boot ROM keeps the
// rate it synchronised at until told otherwise with "B".
aErr _prepare_chip(NXPSerialClass& chip, const std::string& port, uint32_t chipBaud,
                   uint32_t baud) {
  aErr error = chip.Connect(port, chipBaud);
  if (error != aErrNone) {
    Log::log(DEBUG_Network, "Could not connect to %s\n", port.c_str());
    return error;
  }
  // Both ends move to the new rate together, so no command is lost to a mismatched line.
  error = chip.SetBaudRate(baud);
  if (error != aErrNone) {
    Log::log(DEBUG_Network, "Could not switch to %u baud\n", baud);
    return error;
  }
  Log::log(DEBUG_Updater, "\n\tUnlock Memory:\n");
  error = chip.Unlock();
  if (error != aErrNone) {
    Log::log(DEBUG_Network, "Could not unlock\n");
    return error;
  }
  Log::log(DEBUG_Updater, "\n\tPrepare ALL memory for update:\n");
  error = chip.Prepare(kFirstSector, kLastSector);
  if (error != aErrNone) {
    Log::log(DEBUG_Network, "Could not prepare\n");
    return error;
  }
  Log::log(DEBUG_Updater, "\n\tErase all memory before update:\n");
  error = chip.Erase(kFirstSector, kLastSector);
  if (error != aErrNone) Log::log(DEBUG_Network, "Could not erase\n");
  return error;
}

// One firmware image into flash in pieces of at most one RAM staging buffer.
aErr _flash_image(UpdaterDisplayInterface& display, NXPSerialClass& chip, uint32_t address,
                  const uint8_t* image, uint32_t size) {
  uint32_t offset = 0;
  while (offset < size) {
    const uint32_t piece = std::min(size - offset, NXPSerialClass::MAX_PIECE);
    Log::log(DEBUG_Updater, "Transferring firmware %d bytes to address 0x%08X\n", int(piece),
             address);
    Log::log(DEBUG_Updater, "\t Write %d bytes to address 0x%08X\n", int(piece),
             NXPSerialClass::WRITE_ADDRESS);
    const aErr error = chip.FlashPiece(address, image + offset, piece);
    if (error != aErrNone) return error;
    address += piece;
    offset += piece;
    display.update_progress(static_cast<double>(offset) / size, nullptr);
  }
  return aErrNone;
}

// The firmware blocks that go to flash, in file order. A block of just four image bytes is not
// firmware, nor is one without image bytes; the blocks after them still go, so that the chip
// never starts on part of its image. The block messages count only these.
std::vector<BirdBlock> _blocks_to_flash(const BirdFile& image) {
  std::vector<BirdBlock> blocks = image.FindBlocks(BirdFile::BLOCK_TYPE_FIRMWARE);
  blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                              [](const BirdBlock& block) {
                                return block.length <= 4 || block.length - 4 == 4;
                              }),
               blocks.end());
  return blocks;
}

// "115200", "115200 or 9600", "115200, 57600 or 9600".
std::string _rates_text(const std::vector<uint32_t>& rates) {
  std::string text;
  for (size_t i = 0; i < rates.size(); ++i) {
    if (i > 0) text += i + 1 == rates.size() ? " or " : ", ";
    text += std::to_string(rates[i]);
  }
  return text;
}

// Tries each rate in turn, since a chip that an earlier run left synchronised answers only at
// the rate it was left at. chipBaud: the rate the chip listens at from now on.
Failure _get_fingerprint_lpc(const std::string& port, const std::vector<uint32_t>& rates,
                             Fingerprint& fingerprint, uint32_t& chipBaud) {
  aErr error = aErrNotFound;
  for (const uint32_t baud : rates) {
    NXPSerialClass chip;
    error = chip.Connect(port, baud);
    if (error != aErrNone) {
      Log::log(DEBUG_APP, "ERROR %d ==> Could not open serial port\n", error);
      return Failure(error, "the line could not be set to " + std::to_string(baud) + " baud")
          .Within(kFamily);
    }
    Log::log(DEBUG_APP, "\n\tSync to Device:\n");
    error = chip.Sync();
    if (error != aErrNone) {
      Log::log(DEBUG_APP, "ERROR %d ==> Could not communicate with device over serial port\n",
               error);
      const uint64_t probeBytes = chip.BytesSent();
      chip.Disconnect();
      _complete_sdp_command(port, probeBytes);
      continue;
    }
    Log::log(DEBUG_APP, "\n\tGet Info from Device:\n");
    error = chip.GetDeviceID();
    if (error != aErrNone) {
      Log::log(DEBUG_APP, "\tERROR ==> Got no response from chip\n");
      return Failure(error, "synchronised, but its serial number could not be read")
          .Within(kFamily);
    }
    std::copy(chip.DeviceSerialNumber().begin(), chip.DeviceSerialNumber().end(), fingerprint.word);
    chipBaud = chip.Baud();
    return Failure();
  }
  return Failure(error, "no answer to synchronisation at " + _rates_text(rates) + " baud")
      .Within(kFamily);
}

// The image's firmware blocks must already be descrambled for this chip, which listens at
// chipBaud; the flash is written at baud.
bool _recover_firmware_lpc(UpdaterDisplayInterface& display, const BirdFile& image,
                           const std::string& port, uint32_t chipBaud, uint32_t baud,
                           const Fingerprint&) {
  // The boot ROM is still synchronised from the fingerprint step: no new Sync.
  NXPSerialClass chip;
  aErr error = _prepare_chip(chip, port, chipBaud, baud);
  if (error != aErrNone) return _fail(display, error);

  chip.SetEcho(false);
  Log::log(DEBUG_Updater, "Updating device firmware: \n");
  Log::log(DEBUG_Updater, "Transferring firmware to device from [%s]\n",
           image.GetFilename().c_str());

  const std::vector<BirdBlock> blocks = _blocks_to_flash(image);
  const int count = static_cast<int>(blocks.size());
  int number = 0;
  int total = 0;
  for (const BirdBlock& block : blocks) {
    const uint32_t size = block.length - 4;
    display.message(UpdaterDisplayInterface::INFO, "Transferring firmware block %d of %d, %d bytes",
                    ++number, count, int(size));
    display.display_progress(true);
    Log::log(DEBUG_Updater, "Transferring firmware block: %d bytes to address 0x%08X\n", int(size),
             block.address);
    error = _flash_image(display, chip, block.address, block.data + 4, size);
    display.display_progress(false);
    if (error != aErrNone) return _fail(display, error);
    total += int(size);
  }
  display.message(UpdaterDisplayInterface::INFO, "Transferred %d blocks, %d total bytes", number,
                  total);

  error = chip.SetEcho(true);
  if (error != aErrNone) {
    display.message(UpdaterDisplayInterface::ERROR,
                    "Recovery Error transfering data to device ==> [%d, %s]", error,
                    aError_GetErrorText(error));
    return false;
  }
  display.message(UpdaterDisplayInterface::INFO, "Rebooting Device");
  chip.ExecuteFrom(0);
  return true;
}

constexpr uint8_t kChipLpc = 2;

class LpcChip : public BootRomChip {
 public:
  explicit LpcChip(UpdaterDisplayInterface& display) : display_(display) {}

  uint8_t Type() const override { return kChipLpc; }
  // "USB" is the i.MX boot ROM's HID device, never a serial port to probe.
  bool Probe(const std::string& port) const override { return port != kHidBootRomPort; }
  Failure Get_Fingerprint(Fingerprint& fingerprint, const std::string& port, uint32_t,
                          const std::string&, const std::vector<uint32_t>& rates, bool) override {
    baud_ = 0;
    return _get_fingerprint_lpc(port, rates, fingerprint, baud_);
  }
  uint32_t Baud() const override { return baud_; }
  bool Recover(BirdFile& image, const std::string& port, uint32_t baud, uint32_t,
               const Fingerprint& fingerprint) override {
    image.DecodeFirmwareBlocks(fingerprint.word);
    return _recover_firmware_lpc(display_, image, port, baud_, baud, fingerprint);
  }

 private:
  UpdaterDisplayInterface& display_;
  // The boot ROM stays synchronised at this rate until reset; 0 when the last read found none.
  uint32_t baud_ = 0;
};

}  // namespace

std::unique_ptr<BootRomChip> _lpc_chip(UpdaterDisplayInterface& display) {
  return std::make_unique<LpcChip>(display);
}
