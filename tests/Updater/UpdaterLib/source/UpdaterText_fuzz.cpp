// Takes arbitrary bytes as the build-number and version texts that come from outside: a
// server's build list and current build, a settings file's values, a module's packed version.
// The text readers must agree with a plain digit-by-digit reading (white space and a plus
// first, the first non-digit ends the number, no wrap-around past 64 or 32 bits), and a packed
// version must come back as the same "major.minor.patch" text whatever its bits.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "UpdaterText.h"
#include "aVersion.h"

namespace {

// The reading the updater promises, written the slow and obvious way.
bool ReferenceDecimal(const char* p, uint64_t& value) {
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+') ++p;
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  uint64_t total = 0;
  for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
    const uint64_t digit = uint64_t(*p - '0');
    if (total > (UINT64_MAX - digit) / 10) return false;
    total = total * 10 + digit;
  }
  value = total;
  return true;
}

uint32_t Word(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  uint64_t expected = 0, value = 0;
  const bool readable = ReferenceDecimal(text.c_str(), expected);
  if (updater_text::DecimalPrefix(text, value) != readable) abort();
  if (readable && value != expected) abort();

  uint32_t build = 0;
  const bool isBuild = updater_text::BuildNumber(text, build);
  if (isBuild != (readable && expected <= UINT32_MAX)) abort();
  if (isBuild && build != expected) abort();

  if (size >= 12) {
    const uint32_t major = Word(data), minor = Word(data + 4), patch = Word(data + 8);
    const uint32_t packed = aVersion_Pack(major, minor, patch);
    if (aVersion_ParseMajor(packed) != (major & 0xF) ||
        aVersion_ParseMinor(packed) != (minor & 0xF) ||
        aVersion_ParsePatch(packed) != (patch & 0xFFFFFF))
      abort();
    char shown[32];
    const int length = aVersion_ParseString(packed, shown, sizeof shown);
    char reference[32];
    snprintf(reference, sizeof reference, "%u.%u.%u", major & 0xF, minor & 0xF, patch & 0xFFFFFF);
    if (length < 0 || std::string(shown) != reference) abort();
    // A buffer too small for the text still ends it inside the buffer.
    char small[4];
    aVersion_ParseString(packed, small, sizeof small);
    if (small[3] != '\0' || std::string(small) != std::string(reference).substr(0, 3)) abort();
  }
  return 0;
}
