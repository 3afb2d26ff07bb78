#pragma once
#include <array>
#include <cstdint>
#include <map>

namespace lpcisprom {

// What the emulated chip is, and how it misbehaves on request.
struct RomSettings {
  std::array<uint32_t, 4> uniqueId{0x1E0D0410u, 0x5A3C7F21u, 0x4B2E8C09u, 0xF0A50C33u};
  uint32_t partId = 0x26013F37u;  // an LPC1768
  uint8_t bootMajor = 4;
  uint8_t bootMinor = 1;
  uint8_t flashFill = 0xFF;  // flash content before anything is erased or written

  // Line rate assumed when the transport cannot tell the rate the host's bytes came at.
  uint32_t defaultBaud = 115200;
  // Answers leave at line rate (10 bit times a byte) instead of all at once.
  bool pacing = false;
  // A real chip answers "E" only once the sectors are erased.
  uint32_t eraseMsPerSector = 100;

  // Faults.
  int resendChecksums = 0;              // this many "W" checksums are answered RESEND, right or not
  std::map<char, int> failingCommands;  // command letter -> return code it answers instead
  uint64_t silentAfterBytes = 0;        // stops answering once this many bytes came in (0: never)
};

}  // namespace lpcisprom
