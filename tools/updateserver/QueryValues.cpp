/*
 * Turns request and table text into numbers. Digits accepts only digits of the given base, up to a
 * given count, and returns 64 bits so that callers can check the range. On top of it sit the
 * serial, build and fingerprint parsers; a fingerprint is four words in serial form. SerialText
 * turns a serial back into its directory name.
 */
#include "QueryValues.h"

#include <cstdio>
#include <sstream>

namespace updatemirror {

namespace {

std::optional<uint64_t> Digits(const std::string& text, int base, size_t maxDigits) {
  // Eight hex digits always fit in 32 bits and ten decimal digits fit in 64. For example,
  // "4294967296" passes here and is refused by the caller's UINT32_MAX check.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::optional<uint32_t> ParseSerial(const std::string& text) {
  auto value = Digits(text, 16, 8);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<uint32_t> ParseBuild(const std::string& text) {
  // Leading zeros are harmless but must not let a long text overflow the 64-bit sum.
  const size_t significant = text.find_first_not_of('0');
  // Strips leading zeros: "007" reads as 7. "000" keeps the whole text, reads as 0, and is
  // refused.
  auto value = Digits(significant == std::string::npos ? text : text.substr(significant), 10, 10);
  if (!value || *value == 0 || *value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::optional<Fingerprint> ParseFingerprint(const std::string& text) {
  std::istringstream words(text);
  Fingerprint fingerprint{};
  std::string word;
  for (uint32_t& value : fingerprint) {
    // >> splits at any whitespace, so tabs and runs of spaces between the words are accepted.
    if (!(words >> word)) return std::nullopt;
    auto parsed = ParseSerial(word);
    if (!parsed) return std::nullopt;
    value = *parsed;
  }
  // A fifth word makes the whole text fail.
  if (words >> word) return std::nullopt;
  return fingerprint;
}

std::string SerialText(uint32_t serial) {
  // Nine bytes hold eight hex digits and the NUL. For example, 0x1A gives "0000001A", and no
  // uint32_t value is wider.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", serial);
  return text;
}

}  // namespace updatemirror
