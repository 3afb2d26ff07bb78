#pragma once
#include <memory>
#include <vector>

#include "CommandHandler.h"
#include "Flash.h"
#include "FlashDumpFile.h"
#include "LoaderSettings.h"

namespace virtualmodule {

constexpr uint8_t kLoaderCommand = 0x5F;
constexpr uint32_t kDefaultSerialNumber = 0xDEADDEAD;

// Sub-commands, the second payload byte.
namespace loaderRequest {
constexpr uint8_t init = 0;
constexpr uint8_t data = 1;
constexpr uint8_t load = 2;
constexpr uint8_t prepare = 3;
constexpr uint8_t sum = 4;
constexpr uint8_t write = 5;
constexpr uint8_t reboot = 6;
constexpr uint8_t status = 7;  // the module's reply to PREPARE, SUM and WRITE
}  // namespace loaderRequest

// One request as it came (sub-command, then the bytes after it), so tests can see what the
// host asked for and in which order.
struct LoaderRequest {
  uint8_t subCommand = 0;
  std::vector<uint8_t> payload;
};

// A loader block as it landed in RAM.
struct LoaderBlock {
  uint32_t address = 0;
  uint8_t flags = 0;
  std::vector<uint8_t> bytes;
};

// Command 0x5F, the module side of a firmware update. While the module's own firmware runs,
// a prepared block is a loader block and its DATA goes to RAM. LOAD restarts the module into
// its loader with the flash erased; from then on a prepared block is firmware: DATA fills a
// buffer of one block size and WRITE puts the last COUNT bytes of it into flash at the
// prepared address, which moves on. SUM answers the byte sum of what DATA brought since the
// last PREPARE, SUM or WRITE; a DATA packet whose count the module misreports is not taken.
// Refusals carry an ErrorCode as their status. REBOOT restarts the module with the build and
// version of the first firmware marker in its flash (FirmwareMarker.h), keeping the old ones
// when there is none. The loader keeps running through restarts, dropped links and power
// cycles until REBOOT: its flash no longer holds whole firmware to start. While it runs, the
// module answers the build query with build 0 and its version as 0.0.0, since it runs no
// firmware build.
class LoaderCommand : public CommandHandler {
 public:
  explicit LoaderCommand(LoaderSettings settings = {});

  Outcome handle(ModuleNode& node, const std::vector<uint8_t>& payload) override;
  void restart() override;
  void powerCycle() override;
  Outcome linkStarted(ModuleNode& node) override;

  // Replaces the settings and erases the flash. Throws std::runtime_error when the flash dump
  // file can't be written.
  void configure(LoaderSettings settings);
  void setFaults(LoaderFaults faults);
  const LoaderFaults& faults() const { return faults_; }

  // Runs the loader without a LOAD, as a chip's boot ROM starts a recovery loader from RAM:
  // firmware pieces go to flash from now on.
  void runLoader() { loaderRunning_ = true; }
  bool loaderRunning() const { return loaderRunning_; }
  const Flash& flash() const { return flash_; }
  const std::vector<LoaderBlock>& ramBlocks() const { return ram_; }
  const std::vector<LoaderRequest>& requests() const { return requests_; }

 private:
  Outcome dispatch(ModuleNode& node, uint8_t subCommand, const std::vector<uint8_t>& args);
  Outcome init(const ModuleNode& node);
  Outcome prepare(const ModuleNode& node, const std::vector<uint8_t>& args);
  Outcome data(const ModuleNode& node, const std::vector<uint8_t>& args);
  Outcome sum(const ModuleNode& node);
  Outcome write(const ModuleNode& node, const std::vector<uint8_t>& args);
  Outcome load(ModuleNode& node);
  Outcome reboot(ModuleNode& node);

  uint8_t startTransfer(const std::vector<uint8_t>& args);
  bool take(const std::vector<uint8_t>& bytes);
  uint8_t writePiece(const std::vector<uint8_t>& args, std::string& note);
  void endTransfer();
  bool faultsApply() const;
  void restoreSerial(ModuleNode& node);

  LoaderSettings settings_;
  LoaderFaults faults_;
  Flash flash_;
  std::unique_ptr<FlashDumpFile> dump_;
  bool loaderRunning_ = false;
  std::vector<LoaderBlock> ram_;
  size_t ramUsed_ = 0;
  std::vector<LoaderRequest> requests_;
  int dataPackets_ = 0;          // DATA packets the faults apply to, for dropAfterData
  bool announceLoad_ = false;    // LOAD is answered once the host starts the link again
  bool serialReplaced_ = false;  // the loader runs as kDefaultSerialNumber
  uint32_t ownSerial_ = 0;

  // The transfer in progress: set up by PREPARE, dropped by a restart.
  bool prepared_ = false;
  uint32_t cursor_ = 0;         // where the next WRITE goes
  std::vector<uint8_t> piece_;  // firmware bytes since PREPARE or the last WRITE
  uint32_t sum_ = 0;            // of the bytes taken since PREPARE, SUM or WRITE
};

// The loader of a module (every module has one). Throws std::logic_error when another handler
// took its command byte.
LoaderCommand& loaderOf(ModuleNode& node);
// Whether the module runs its loader instead of firmware (false when its loader was replaced).
bool runsItsLoader(const ModuleNode& node);

}  // namespace virtualmodule
