#include <cstdio>
#include <memory>
#include <vector>

#include "Failure.h"
#include "HID_SDPLoader.h"
#include "Log.h"
#include "SDPLoader.h"
#include "Serial_SDPLoader_unix.h"
#include "SystemClass.h"
#include "TransferImage.h"
#include "UpdaterStore.h"
#include "UpdaterTransfer.h"
#include "Updater_Recovery.h"
#include "aTime.h"

using Halvik::Zepric::Module;
using Halvik::Zepric::SystemClass;

namespace {

constexpr uint64_t kConnectPauseMs = 1000;

// How the operator knows this family in a cause line.
constexpr char kFamily[] = "i.MX boot ROM";

// Silences the display's messages while it lives.
class MutedMessages {
 public:
  explicit MutedMessages(UpdaterDisplayInterface& display) : display_(display) {
    display_.mute_messages(true);
  }
  ~MutedMessages() { display_.mute_messages(false); }
  MutedMessages(const MutedMessages&) = delete;
  MutedMessages& operator=(const MutedMessages&) = delete;

 private:
  UpdaterDisplayInterface& display_;
};

// The started recovery loader shows itself as 0xDEADDEAD, or under the device's own serial
// number when it knows it.
bool _connect_recovery_loader(Module& module, uint32_t serialNumber) {
  module.discoverAndConnect(USB, kNoDeviceSerialNumber);
  if (!module.isConnected() && serialNumber != kNoDeviceSerialNumber) {
    module.discoverAndConnect(USB, serialNumber);
  }
  return module.isConnected();
}

// A loader the boot ROM just started needs a while to show up on USB.
bool _find_recovery_loader(Module& module, uint32_t serialNumber) {
  for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
    if (_connect_recovery_loader(module, serialNumber)) return true;
    aTime_MSSleep(kConnectPauseMs);
  }
  return false;
}

// The stored image whose loader blocks bring the chip up: the device's last download, or the
// newest build the server has for it. Throws FailureError when there is none.
BirdFile _stored_recovery_image(UpdaterDisplayInterface& display, Updater& updater,
                                uint32_t serialNumber) {
  UpdaterStore store(updater.updaterDirectory);
  UpdaterStoreItem device;
  std::string name;
  if (store.FindDevice(serialNumber, &device)) {
    name = device.Settings().GetString("LATEST_DOWNLOAD", "");
  } else {
    MutedMessages muted(display);
    Log::log(DEBUG_APP, "Existing loader device not found. Downloading.\n");
    const uint32_t build = updater.Download_Firmware(serialNumber, "", false, false);
    if (build != 0) {
      name = std::to_string(build) + ".bird";
      store.FindDevice(serialNumber, &device);
    }
  }
  if (!device.IsValid() || name.empty()) {
    char text[64];
    std::snprintf(text, sizeof text, "No recovery image stored for %08X", serialNumber);
    throw FailureError(text, Failure(aErrNotFound, text));
  }
  return device.ReadBirdFile(name);
}

// The image whose loader blocks go to the boot ROM; null, with why, when there is none to use.
std::unique_ptr<BirdFile> _recovery_image(UpdaterDisplayInterface& display, Updater& updater,
                                          uint32_t serialNumber, const std::string& birdFile,
                                          Failure& why) {
  if (!birdFile.empty() && serialNumber == kNoDeviceSerialNumber) {
    display.message(UpdaterDisplayInterface::ERROR,
                    "Add serial number or remove the bird filename to use a default recovery "
                    "image.");
    why = Failure(aErrParam, "a bird file needs the device's serial number (-d)");
    return nullptr;
  }
  transfer_image::LoadFault fault;
  std::unique_ptr<BirdFile> image = transfer_image::TryLoad(
      display,
      [&]() -> std::unique_ptr<BirdFile> {
        if (!birdFile.empty()) return transfer_image::LoadFile(birdFile);
        auto stored =
            std::make_unique<BirdFile>(_stored_recovery_image(display, updater, serialNumber));
        transfer_image::CheckBlocks(*stored);
        return stored;
      },
      fault);
  if (image) return image;
  if (!fault.refused) Log::log(DEBUG_APP, "%s\n", fault.what.c_str());
  why = fault.cause;
  return nullptr;
}

std::unique_ptr<SDPLoader_Interface> _boot_rom_transport(const std::string& port) {
  if (port == kHidBootRomPort) {
    return std::make_unique<HID_SDPLoader>(IMX1050::VID, IMX1050::PID);
  }
  return std::make_unique<Serial_SDPLoader>(port);
}

uint32_t _loader_start_address(const BirdFile& image) {
  uint32_t address = IMX1050::DEFAULT_IMX_LOADER_IVT_ADDRESS;
  image.FindLoaderStart(address);
  return address;
}

// Why the boot ROM did not take a loader, as the operator reads it.
Failure _loader_refusal(int result) {
  switch (result) {
    case SDPLoader::NOT_ANSWERING: return Failure(aErrConnection, "no answer to the status query");
    case SDPLoader::TRANSFER_REJECTED:
      return Failure(aErrConnection, "it answers, but refused the recovery loader");
    case SDPLoader::TRANSFER_FAILED:
      return Failure(aErrConnection, "it answers, but did not confirm the recovery loader");
    default: return Failure(aErrConnection, "the recovery loader could not be sent");
  }
}

// aErrNotReady when the boot ROM can't be opened, aErrConnection when it refused a loader
// block or the image holds none; the loader is started only after every block was taken.
Failure _transfer_recovery_loader(UpdaterDisplayInterface&, const BirdFile& image,
                                  const std::string& port) {
  Log::log(DEBUG_Updater, "Transfer Loader via Serial Interface (iMX):\n");
  SDPLoader loader;
  loader.setLoader(_boot_rom_transport(port));
  if (loader.init() != SDPLoader::SUCCESS) return Failure(aErrNotReady, "it can't be opened");

  int number = 0;
  int written = 0;
  for (const BirdBlock& block : image.FindBlocks(BirdFile::BLOCK_TYPE_LOADER)) {
    const int current = number++;
    if (block.length <= 3) continue;
    const uint32_t address = BirdFile::GetInt(block.data);
    const std::vector<uint8_t> bytes(block.data + 4, block.data + block.length);
    Log::log(DEBUG_Updater, "Writting Block: %d, size %zu, address: %d\b", current, bytes.size(),
             int(address));
    const int result = loader.writeLoader(bytes, address);
    if (result != SDPLoader::SUCCESS) return _loader_refusal(result);
    ++written;
  }
  // Jumping into RAM that received nothing would run whatever happened to be there.
  if (written == 0) {
    Log::log(DEBUG_Updater, "No loader blocks in %s\n", image.GetFilename().c_str());
    return Failure(aErrConnection, image.GetFilename() + " holds no recovery loader");
  }
  loader.startLoader(_loader_start_address(image));
  return Failure();
}

Failure _get_fingerprint_imx(UpdaterDisplayInterface& display, Updater& updater,
                             const std::string& port, uint32_t serialNumber,
                             const std::string& birdFile, Fingerprint& fingerprint, bool reset) {
  if (serialNumber == 0) serialNumber = kNoDeviceSerialNumber;
  Module module(0, 0);
  // A recovery loader that an earlier step or run started, and left running, owns the chip: its
  // boot ROM no longer answers, and the loader itself gives the fingerprint.
  if (_connect_recovery_loader(module, serialNumber)) {
    Log::log(DEBUG_APP, "Recovery loader already running.\n");
  } else {
    Failure why;
    const std::unique_ptr<BirdFile> image =
        _recovery_image(display, updater, serialNumber, birdFile, why);
    if (!image) return why.Within("no recovery loader to send").Within(kFamily);
    const Failure sent = _transfer_recovery_loader(display, *image, port);
    if (sent.Failed()) {
      Log::log(DEBUG_APP, "Error loading liveloader.\n");
      return Failure(sent).Within(kFamily);
    }
    if (!_find_recovery_loader(module, serialNumber)) {
      Log::log(DEBUG_APP, "Could not connect to device.\n");
      return Failure(aErrNotFound,
                     "it took the recovery loader, but the loader did not show up "
                     "on USB")
          .Within(kFamily);
    }
  }
  SystemClass system;
  system.init(&module, 0);
  for (uint8_t subindex = 0; subindex < 4; ++subindex) {
    const aErr error = system.getUEI32(SystemClass::systemUniqueIdentifier, subindex,
                                       &fingerprint.word[3 - subindex]);
    if (error != aErrNone) {
      Log::log(DEBUG_APP, "Error getting Identifier %d.\n", subindex);
      return Failure(error,
                     "no answer for word " + std::to_string(subindex) + " of its unique identifier")
          .Within("i.MX recovery loader");
    }
  }
  // Ends the recovery loader; a recovery keeps it running for the firmware step.
  if (reset) system.reset();
  return Failure();
}

bool _recover_firmware_imx(UpdaterDisplayInterface& display, const BirdFile& image,
                           uint32_t serialNumber) {
  Module module(0, 0);
  if (!_find_recovery_loader(module, serialNumber)) {
    display.message(UpdaterDisplayInterface::ERROR, "Could not connect to device");
    return false;
  }
  if (_transfer_firmware(display, module, image) != aErrNone) {
    display.message(UpdaterDisplayInterface::ERROR, "Failed to transfer firmware");
    return false;
  }
  return true;
}

constexpr uint8_t kChipImx = 1;

class ImxChip : public BootRomChip {
 public:
  ImxChip(UpdaterDisplayInterface& display, Updater& updater)
      : display_(display), updater_(updater) {}

  uint8_t Type() const override { return kChipImx; }
  // Over HID or any serial line: the boot ROM only shows itself by taking a loader.
  bool Probe(const std::string&) const override { return true; }
  Failure Get_Fingerprint(Fingerprint& fingerprint, const std::string& port, uint32_t serialNumber,
                          const std::string& birdFile, const std::vector<uint32_t>&,
                          bool reset) override {
    return _get_fingerprint_imx(display_, updater_, port, serialNumber, birdFile, fingerprint,
                                reset);
  }
  // The boot ROM is reached over HID or at its one serial rate.
  uint32_t Baud() const override { return 0; }
  bool Recover(BirdFile& image, const std::string&, uint32_t, uint32_t serialNumber,
               const Fingerprint&) override {
    return _recover_firmware_imx(display_, image, serialNumber);
  }

 private:
  UpdaterDisplayInterface& display_;
  Updater& updater_;
};

}  // namespace

std::unique_ptr<BootRomChip> _imx_chip(UpdaterDisplayInterface& display, Updater& updater) {
  return std::make_unique<ImxChip>(display, updater);
}
