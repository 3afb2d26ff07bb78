/*
 * Encodes and decodes single uuencoded lines: each six-bit value is offset by 0x20, with zero
 * written as '`'. Three bytes form 24 bits that become four characters. A short last group is
 * padded with zeros on encoding, and the pad bytes are dropped on decoding by the line's length
 * character.
 */
#include "Uucode.h"

namespace lpcisprom {

namespace {

char sixBits(uint32_t value) {
  value &= 0x3F;
  return value == 0 ? '`' : char(value + 0x20);
}

bool valueOf(char character, uint32_t& value) {
  if (character < 0x20 || character > 0x60) return false;
  // '`' is 0x60, so it gives 0x40, and the mask makes that 0, which is why both ' ' and '`' read
  // as zero.
  value = uint32_t(character - 0x20) & 0x3F;
  return true;
}

}  // namespace

std::string uuencodeLine(const uint8_t* data, size_t count) {
  std::string line(1, sixBits(uint32_t(count)));
  for (size_t i = 0; i < count; i += 3) {
    uint32_t group = uint32_t(data[i]) << 16;
    if (i + 1 < count) group |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < count) group |= data[i + 2];
    // For "ABC", the group is 0x414243, which splits into 16, 20, 9 and 3 and is written as
    // "04)#".
    for (int shift = 18; shift >= 0; shift -= 6) line += sixBits(group >> shift);
  }
  return line;
}

bool uudecodeLine(const std::string& line, std::vector<uint8_t>& out) {
  uint32_t count = 0;
  if (line.empty() || !valueOf(line[0], count)) return false;
  // A count of 45 gives 15 groups and needs 61 characters; characters past those are ignored.
  const size_t groups = (count + 2) / 3;
  if (line.size() < 1 + groups * 4) return false;
  for (size_t g = 0; g < groups; ++g) {
    uint32_t group = 0;
    for (size_t c = 0; c < 4; ++c) {
      uint32_t value = 0;
      if (!valueOf(line[1 + g * 4 + c], value)) return false;
      group = group << 6 | value;
    }
    for (int b = 0; b < 3 && g * 3 + b < count; ++b) out.push_back(uint8_t(group >> (16 - 8 * b)));
  }
  return true;
}

}  // namespace lpcisprom
