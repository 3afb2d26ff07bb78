#pragma once
#include <cstdint>
#include <vector>

#include "LoaderCommand.h"
#include "ModuleCore.h"

namespace virtualmodule {

// A test's handle on the loader of one module in a core. Each call takes the core's lock, so
// it may be used while a transport thread drives the module.
//
//   LoaderAccess loader(core);                  // the module on the link
//   LoaderFaults faults; faults.sumOffByOne = true;
//   loader.setFaults(faults);
//   ... run an update ...
//   loader.flash(0, image.size()) == image; loader.subCommands() has no REBOOT; ...
class LoaderAccess {
 public:
  // Throws std::out_of_range for an address without a module.
  explicit LoaderAccess(ModuleCore& core) : LoaderAccess(core, core.primaryAddress()) {}
  LoaderAccess(ModuleCore& core, uint8_t address);

  void configure(const LoaderSettings& settings);
  void setFaults(const LoaderFaults& faults);

  // The module runs its loader at once, as a recovery loader a boot ROM started.
  void runLoader();
  bool loaderRunning() const;
  // Flash bytes from the base up to the end of the highest write.
  std::vector<uint8_t> flash() const;
  std::vector<uint8_t> flash(uint32_t address, size_t count) const;
  std::vector<LoaderBlock> ramBlocks() const;
  std::vector<LoaderRequest> requests() const;
  // Just the sub-command bytes of the requests, in order.
  std::vector<uint8_t> subCommands() const;

 private:
  template <typename Result, typename Read>
  Result read(Read reader) const {
    Result result{};
    core_.withModule(address_, [&](ModuleNode& node) { result = reader(loaderOf(node)); });
    return result;
  }

  ModuleCore& core_;
  uint8_t address_;
};

}  // namespace virtualmodule
