/*
 * Gives tests access to one module's loader. Each call runs through the core's withModule with
 * that module's address, so the core's lock covers it. read copies the result out inside that
 * call.
 */
#include "LoaderAccess.h"

namespace virtualmodule {

LoaderAccess::LoaderAccess(ModuleCore& core, uint8_t address) : core_(core), address_(address) {
  // Looking the module up here makes the constructor throw for an address without a module, before
  // any other call is made.
  core_.withModule(address_, [](ModuleNode& node) { loaderOf(node); });
}

void LoaderAccess::configure(const LoaderSettings& settings) {
  core_.withModule(address_, [&](ModuleNode& node) { loaderOf(node).configure(settings); });
}

void LoaderAccess::setFaults(const LoaderFaults& faults) {
  core_.withModule(address_, [&](ModuleNode& node) { loaderOf(node).setFaults(faults); });
}

void LoaderAccess::runLoader() {
  core_.withModule(address_, [](ModuleNode& node) { loaderOf(node).runLoader(); });
}

bool LoaderAccess::loaderRunning() const {
  return read<bool>([](const LoaderCommand& loader) { return loader.loaderRunning(); });
}

std::vector<uint8_t> LoaderAccess::flash() const {
  // The lambda's deduced return type is a vector by value, so the written bytes are copied out
  // while the lock is held.
  return read<std::vector<uint8_t>>(
      [](const LoaderCommand& loader) { return loader.flash().written(); });
}

std::vector<uint8_t> LoaderAccess::flash(uint32_t address, size_t count) const {
  return read<std::vector<uint8_t>>(
      [&](const LoaderCommand& loader) { return loader.flash().read(address, count); });
}

std::vector<LoaderBlock> LoaderAccess::ramBlocks() const {
  return read<std::vector<LoaderBlock>>(
      [](const LoaderCommand& loader) { return loader.ramBlocks(); });
}

std::vector<LoaderRequest> LoaderAccess::requests() const {
  return read<std::vector<LoaderRequest>>(
      [](const LoaderCommand& loader) { return loader.requests(); });
}

std::vector<uint8_t> LoaderAccess::subCommands() const {
  std::vector<uint8_t> subCommands;
  // requests() has already returned a copy, so this loop runs outside the lock.
  for (const auto& request : requests()) subCommands.push_back(request.subCommand);
  return subCommands;
}

}  // namespace virtualmodule
