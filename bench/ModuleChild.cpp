/*
 * Starts the virtual module as a child process and writes firmware images with bird-writer, both
 * in the scratch directory. startVirtualModule returns only after the module has printed its ready
 * line, and writeFirmwareImage only after the writer has exited with status 0.
 */
#include "ModuleChild.h"

#include <stdexcept>

#include "PrivateNetwork.h"

namespace bench {

std::unique_ptr<ChildProcess> startVirtualModule(const Programs& programs, const Scratch& scratch,
                                                 const std::string& address,
                                                 const std::string& serial,
                                                 const std::vector<std::string>& extra,
                                                 std::string* port) {
  std::vector<std::string> arguments = {
      "--address", address,     "--port", "0",       "--serial", serial,        "--model",
      "0x13",      "--version", "2.1.7",  "--build", "99528558", "--discovery", kModuleAddress};
  // The options in `extra` follow the fixed ones.
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  auto module = std::make_unique<ChildProcess>(programs.virtualModule, arguments, scratch.path());
  std::string ready;  // "ready ADDRESS:PORT"
  // Throws when no "ready " line comes, so a caller never gets a module that did not start.
  if (!module->awaitLine("ready ", &ready))
    throw std::runtime_error("the virtual module " + serial + " did not start");
  if (port != nullptr) *port = ready.substr(ready.rfind(':') + 1);
  return module;
}

void writeFirmwareImage(const Programs& programs, const Scratch& scratch, const std::string& path,
                        const std::string& serial, const std::string& model, size_t bytes) {
  ChildProcess writer(
      programs.birdWriter,
      {path, "--model", model, "--serial", serial, "--build", "4321", "--version", "2.3.17",
       "--marker", "--size", std::to_string(bytes), "--loader-size", "300"},
      scratch.path());
  if (writer.finish().status != 0) throw std::runtime_error("bird-writer failed for " + path);
}

}  // namespace bench
