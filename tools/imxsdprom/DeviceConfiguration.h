#pragma once
#include <cstdint>
#include <vector>

#include "RomMemory.h"

namespace imxsdprom {

// Carries out a device configuration data (DCD) table as the ROM does before it loads an
// image: a header (tag 0xD2, big-endian total length, version 0x4x) and commands that write
// registers (tag 0xCC, plain, clear-bits or set-bits writes of 1, 2 or 4 bytes), check them
// (0xCF), do nothing (0xC0) or unlock (0xB2). Checks are accepted as met: nothing behind the
// emulated registers ever changes by itself. False, with the writes before the fault done,
// when the table is malformed or writes outside the address space.
bool applyDeviceConfiguration(const std::vector<uint8_t>& table, RomMemory& memory);

}  // namespace imxsdprom
