#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Scenarios.h"
#include "Scratch.h"

namespace bench {

// The virtual module with this serial number (model 0x13, build 99528558, version 2.1.7)
// listening on `address` of the private network and answering discovery there; its port in
// *port when asked for. `extra` adds options (modules behind it, faults, a log).
std::unique_ptr<ChildProcess> startVirtualModule(const Programs& programs, const Scratch& scratch,
                                                 const std::string& address,
                                                 const std::string& serial,
                                                 const std::vector<std::string>& extra,
                                                 std::string* port = nullptr);

// A firmware file for the device with this serial number and model that makes the virtual
// module report build 4321, version 2.3.17: `bytes` of firmware and a loader of 300.
void writeFirmwareImage(const Programs& programs, const Scratch& scratch, const std::string& path,
                        const std::string& serial, const std::string& model, size_t bytes);

}  // namespace bench
