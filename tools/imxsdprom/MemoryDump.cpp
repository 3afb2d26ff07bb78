/*
 * Writes memory as text lines, an address followed by the bytes in hexadecimal, and reads such
 * text back into a fresh RomMemory through its write method.
 */
#include "MemoryDump.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace imxsdprom {

void writeMemoryDump(const RomMemory& memory, const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write the memory dump " + path);
  memory.forEachLine([&out](uint32_t address, const uint8_t* bytes) {
    // Sized for the 8-digit address, the colon, " XX" for each byte and the terminator.
    char text[8 + 2 + 3 * RomMemory::kLineBytes + 1];
    int at = std::snprintf(text, sizeof text, "%08X:", address);
    for (size_t i = 0; i < RomMemory::kLineBytes; i++)
      at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), " %02X", bytes[i]);
    out << text << '\n';
  });
  out.close();
  // The check after close also catches a write that failed while flushing.
  if (!out) throw std::runtime_error("cannot write the memory dump " + path);
}

RomMemory readMemoryDump(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the memory dump " + path);
  RomMemory memory;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    uint32_t address = 0;
    char colon = 0;
    fields >> std::hex >> address >> colon;
    uint8_t bytes[RomMemory::kLineBytes];
    for (uint8_t& byte : bytes) {
      unsigned value = 0x100;
      fields >> std::hex >> value;
      byte = static_cast<uint8_t>(value);
      // A value above 0xFF stops the loop; a failed extraction leaves fields failed for the check
      // below.
      if (value > 0xFF) break;
    }
    // Rejects a line with too few bytes, no colon, or an address RomMemory::write refuses; text
    // after the bytes is not checked.
    if (!fields || colon != ':' || !memory.write(address, bytes, sizeof bytes))
      throw std::runtime_error("malformed memory dump line: " + line);
  }
  return memory;
}

}  // namespace imxsdprom
