/*
 * Walks a DCD table command by command, checks each header and length against the table's total
 * length, and applies write commands to the memory.
 */
#include "DeviceConfiguration.h"

namespace imxsdprom {

namespace {

constexpr uint8_t kHeaderTag = 0xD2;
constexpr uint8_t kWriteTag = 0xCC;
constexpr uint8_t kCheckTag = 0xCF;
constexpr uint8_t kNopTag = 0xC0;
constexpr uint8_t kUnlockTag = 0xB2;
constexpr uint8_t kMaskFlag = 0x08;
constexpr uint8_t kSetFlag = 0x10;

// Reads count bytes as one big-endian number: {0x01, 0x20} gives 0x0120.
uint32_t bigEndian(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; i++) value = (value << 8) | bytes[i];
  return value;
}

// Each 8-byte entry holds a big-endian address and a big-endian value; the low three bits of the
// parameter give the width.
bool applyWrites(const uint8_t* body, size_t length, uint8_t parameter, RomMemory& memory) {
  const int width = parameter & 0x07;
  if ((width != 1 && width != 2 && width != 4) || length % 8 != 0) return false;
  for (size_t at = 0; at < length; at += 8) {
    uint32_t address = bigEndian(body + at, 4);
    uint32_t value = bigEndian(body + at + 4, 4);
    uint8_t current[4] = {};
    if (!memory.read(address, current, static_cast<size_t>(width))) return false;
    uint32_t old = 0;
    // The current bytes are read as little-endian: width 2 with {0x34, 0x12} gives 0x1234.
    for (int i = width - 1; i >= 0; i--) old = (old << 8) | current[i];
    // With the mask flag, bits are set or cleared: old 0xF0 and value 0x30 give 0xF0 when set and
    // 0xC0 when cleared.
    if (parameter & kMaskFlag) value = (parameter & kSetFlag) ? old | value : old & ~value;
    if (!memory.writeWord(address, value, width)) return false;
  }
  return true;
}

}  // namespace

bool applyDeviceConfiguration(const std::vector<uint8_t>& table, RomMemory& memory) {
  // The high nibble of the version must be 4.
  if (table.size() < 4 || table[0] != kHeaderTag || (table[3] & 0xF0) != 0x40) return false;
  // Bytes past the total length are ignored.
  const size_t total = bigEndian(table.data() + 1, 2);
  if (total < 4 || total > table.size()) return false;
  for (size_t at = 4; at < total;) {
    // A command's 4-byte header must fit before it is read.
    if (total - at < 4) return false;
    const uint8_t tag = table[at];
    const size_t length = bigEndian(table.data() + at + 1, 2);
    const uint8_t parameter = table[at + 3];
    // The length includes the 4 header bytes. Requiring at least 4 means at always moves forward,
    // so the loop ends.
    if (length < 4 || at + length > total) return false;
    switch (tag) {
      case kWriteTag:
        if (!applyWrites(table.data() + at + 4, length - 4, parameter, memory)) return false;
        break;
      case kCheckTag:
      case kNopTag:
      case kUnlockTag: break;
      default: return false;
    }
    at += length;
  }
  return true;
}

}  // namespace imxsdprom
