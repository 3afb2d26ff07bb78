#pragma once
#include <string>

#include "RomMemory.h"

namespace imxsdprom {

// The emulated memory as text: one line per 16 bytes that are not all 0, in address order,
// "20000400: D1 00 20 41 ..." (address and bytes in hexadecimal). Lines left out are zero.
// Throws std::runtime_error when the file can't be written or read or a line is malformed.
void writeMemoryDump(const RomMemory& memory, const std::string& path);
RomMemory readMemoryDump(const std::string& path);

}  // namespace imxsdprom
