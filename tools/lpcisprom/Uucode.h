#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lpcisprom {

// One uuencoded line as the boot ROM sends and takes it: a length character, then four
// characters per three bytes; zero is written as '`' and read as '`' or ' '.
constexpr size_t kUuBytesPerLine = 45;

std::string uuencodeLine(const uint8_t* data, size_t count);
// Appends the line's bytes to out; false when a character is outside the alphabet or the line
// is too short for the count its first character announces.
bool uudecodeLine(const std::string& line, std::vector<uint8_t>& out);

}  // namespace lpcisprom
