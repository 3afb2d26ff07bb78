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

// What tells the two stages' block loops apart: the blocks they take and what they say.
struct Stage {
  uint8_t blockType;
  const char* blockLine;     // operator line: block number, block count, bytes
  const char* prepareFault;  // trace lines: error and its name
  const char* sendFault;
  // A loader block whose PREPARE timed out is still sent: the loader may just be slow to answer.
  bool sendAfterPrepareTimeout;
};

const Stage kLoaderStage = {kLoaderBlock, "Transferring loader block %d of %d, %d bytes",
                            "Error Preparing transfer [%d, %s].\n",
                            "Error loader transfer [%d, %s].\n", true};
const Stage kFirmwareStage = {kFirmwareBlock, "Transferring firmware block %d of %d, %d bytes",
                              "Error firmware transfer init: [%d, %s].\n",
                              "Error firmware transfer [%d, %s].\n", false};

// Announces and streams the stage's blocks in file order with send(block, block size). Stops at
// the first block that fails: the blocks after it would be useless without it.
template <typename Send>
aErr _send_blocks(UpdaterDisplayInterface& display, UpdaterEntity& loader, const BirdFile& image,
                  const Stage& stage, Send send) {
  const std::vector<BirdBlock> blocks = image.FindBlocks(stage.blockType);
  aErr error = aErrNone;
  int sent = 0;
  int total = 0;
  for (const BirdBlock& block : blocks) {
    display.message(UpdaterDisplayInterface::INFO, stage.blockLine, sent + 1,
                    static_cast<int>(blocks.size()), static_cast<int>(block.length));
    uint16_t blockSize = 0;
    error = loader.TransferPrepare(block.data, block.length, block.flags, &blockSize);
    if (error != aErrNone && !(stage.sendAfterPrepareTimeout && error == aErrTimeout)) {
      Log::log(DEBUG_Updater, stage.prepareFault, error, aError_GetErrorText(error));
      break;
    }
    error = send(block, blockSize);
    if (error != aErrNone) {
      Log::log(DEBUG_Updater, stage.sendFault, error, aError_GetErrorText(error));
      break;
    }
    total += static_cast<int>(block.length);
    ++sent;
  }
  display.message(UpdaterDisplayInterface::INFO, "Transferred %d blocks, %d total bytes", sent,
                  total);
  return error;
}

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
  display.display_progress(true);
  error = _send_blocks(display, loader, image, kLoaderStage, [&](const BirdBlock& block, uint16_t) {
    return loader.LoaderTransfer(block.data, block.length);
  });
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

  // Rebooting into a partly written image would leave the module without firmware.
  aErr error = _send_blocks(
      display, loader, image, kFirmwareStage, [&](const BirdBlock& block, uint16_t blockSize) {
        return loader.FirmwareTransfer(block.data, block.length, blockSize, display);
      });
  if (error != aErrNone) return error;
  error = loader.LoaderReboot(display);
  if (error == aErrNone) interrupt_cleanup::ClearNotice();
  return error;
}
