#pragma once

#include <cstdint>

#include "Module.h"
#include "Updater.h"
#include "aError.h"

// What the updater reads from a connected module to tell which firmware it runs: discovery
// lists it, and an update checks it once the module is back from its reboot.

// The firmware build number (command 0x49, 0xFF), or 0 when it can't be read.
uint32_t _get_build_number(Halvik::Zepric::Module& module);
// The same, telling a module that answers build 0 (one running its loader, which runs no
// firmware build) from one that does not answer: aErrPacket for a reply of the wrong length.
aErr _read_build_number(Halvik::Zepric::Module& module, uint32_t& build);
// The firmware version, module address and router address, from the system entity.
aErr _get_version(Halvik::Zepric::Module& module, DeviceInfo& info);
