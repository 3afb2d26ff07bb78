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

// How often a block whose transfer lost a reply to garbage from the module is sent once more.
constexpr int kBlockRepeats = 3;

// PREPARE, then send(block, block size); the step's fault is traced.
template <typename Send>
aErr _send_block(UpdaterEntity& loader, const BirdBlock& block, const Stage& stage, Send send) {
  uint16_t blockSize = 0;
  aErr error = loader.TransferPrepare(block.data, block.length, block.flags, &blockSize);
  if (error != aErrNone && !(stage.sendAfterPrepareTimeout && error == aErrTimeout)) {
    Log::log(DEBUG_Updater, stage.prepareFault, error, aError_GetErrorText(error));
    return error;
  }
  error = send(block, blockSize);
  if (error != aErrNone) {
    Log::log(DEBUG_Updater, stage.sendFault, error, aError_GetErrorText(error));
  }
  return error;
}

// Announces and streams the stage's blocks in file order with send(block, block size). Stops at
// the first block that fails: the blocks after it would be useless without it. A reply to DATA,
// SUM or WRITE that the link threw away while getting back in step leaves the module's side of
// the block unknown, and those requests can't be asked twice; a new PREPARE starts the block
// over on the module's side, so the whole block is sent again.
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
    for (int repeat = 0;; ++repeat) {
      const uint32_t syncs = loader.SyncCount();
      error = _send_block(loader, block, stage, send);
      if (error == aErrNone || repeat == kBlockRepeats || !loader.ResynchronisedSince(syncs)) break;
      Log::log(DEBUG_Updater,
               "Block %d sent again: a reply was lost while the link got back in "
               "step with the module.\n",
               sent + 1);
    }
    if (error != aErrNone) break;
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
