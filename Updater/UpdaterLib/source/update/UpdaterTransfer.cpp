#include "UpdaterTransfer.h"

#include <vector>

#include "InterruptCleanup.h"
#include "Log.h"
#include "UpdaterEntity.h"

namespace {

constexpr uint8_t kLoaderBlock = 0;
constexpr uint8_t kFirmwareBlock = 1;
const char* const kHalfDoneNotice =
    "The update was interrupted before the module received all of its new firmware: "
    "the module needs the update run again";

}  // namespace

void _note_module_without_firmware() { interrupt_cleanup::SetNotice(kHalfDoneNotice); }

aErr _transfer_loader(UpdaterDisplayInterface& display, Halvik::Zepric::Module& module,
                      const BirdFile& image) {
  UpdaterEntity loader;
  loader.init(&module, 0, true);
  aErr error = loader.LoaderInit();
  if (error != aErrNone) {
    Log::log(DEBUG_Updater, "Error starting loader [%d, %s].\n", error, aError_GetErrorText(error));
    return error;
  }

  display.message(UpdaterDisplayInterface::INFO, "Transferring loader to device");
  const std::vector<BirdBlock> blocks = image.FindBlocks(kLoaderBlock);
  display.display_progress(true);
  int sent = 0;
  int total = 0;
  for (const BirdBlock& block : blocks) {
    display.message(UpdaterDisplayInterface::INFO, "Transferring loader block %d of %d, %d bytes",
                    sent + 1, static_cast<int>(blocks.size()), static_cast<int>(block.length));
    uint16_t blockSize = 0;
    error = loader.TransferPrepare(block.data, block.length, block.flags, &blockSize);
    if (error != aErrNone && error != aErrTimeout) {
      Log::log(DEBUG_Updater, "Error Preparing transfer [%d, %s].\n", error,
               aError_GetErrorText(error));
      break;
    }
    error = loader.LoaderTransfer(block.data, block.length);
    if (error != aErrNone) {
      // The rest of the loader would be useless without this block.
      Log::log(DEBUG_Updater, "Error loader transfer [%d, %s].\n", error,
               aError_GetErrorText(error));
      break;
    }
    total += static_cast<int>(block.length);
    ++sent;
  }
  display.message(UpdaterDisplayInterface::INFO, "Transferred %d blocks, %d total bytes", sent,
                  total);
  display.display_progress(false);
  if (error != aErrNone) return error;

  display.message(UpdaterDisplayInterface::INFO, "Starting Load on Device");
  _note_module_without_firmware();
  error = loader.LoaderStart();
  if (error == aErrTimeout) {
    Log::log(DEBUG_Updater,
             "Timeout on LoaderStart. Usually indicates this is an iMX Load ignore err.\n");
    return aErrNone;
  }
  if (error != aErrNone) {
    display.message(UpdaterDisplayInterface::ERROR, "Error starting loader [%d, %s]", error,
                    aError_GetErrorText(error));
  }
  return error;
}

aErr _transfer_firmware(UpdaterDisplayInterface& display, Halvik::Zepric::Module& module,
                        const BirdFile& image) {
  UpdaterEntity loader;
  loader.init(&module, 0, true);
  Log::log(DEBUG_Updater, "Transferring firmware to device %s\n", image.GetFilename().c_str());

  const std::vector<BirdBlock> blocks = image.FindBlocks(kFirmwareBlock);
  aErr error = aErrNone;
  unsigned sent = 0;
  int total = 0;
  for (const BirdBlock& block : blocks) {
    display.message(UpdaterDisplayInterface::INFO, "Transferring firmware block %u of %u, %d bytes",
                    sent + 1, static_cast<unsigned>(blocks.size()), static_cast<int>(block.length));
    uint16_t blockSize = 0;
    error = loader.TransferPrepare(block.data, block.length, block.flags, &blockSize);
    if (error != aErrNone) {
      Log::log(DEBUG_Updater, "Error firmware transfer init: [%d, %s].\n", error,
               aError_GetErrorText(error));
      break;
    }
    error = loader.FirmwareTransfer(block.data, block.length, blockSize, display);
    if (error != aErrNone) {
      // Rebooting into a partly written image would leave the module without firmware.
      Log::log(DEBUG_Updater, "Error firmware transfer [%d, %s].\n", error,
               aError_GetErrorText(error));
      break;
    }
    total += static_cast<int>(block.length);
    ++sent;
  }
  display.message(UpdaterDisplayInterface::INFO, "Transferred %d blocks, %d total bytes",
                  static_cast<int>(sent), total);
  if (error != aErrNone) return error;
  error = loader.LoaderReboot(display);
  if (error == aErrNone) interrupt_cleanup::ClearNotice();
  return error;
}
