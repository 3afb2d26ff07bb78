#include "UpdaterText.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "Log.h"

namespace {

// The length of the well-formed UTF-8 sequence that starts at `i`, or 0 when none does.
size_t _utf8_length(const std::string& text, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

namespace updater_text {

bool DecimalPrefix(const std::string& text, uint64_t& value) {
  const char* p = text.c_str();
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+') ++p;
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  errno = 0;
  unsigned long long converted = strtoull(p, nullptr, 10);
  if (errno == ERANGE) return false;
  value = converted;
  return true;
}

bool BuildNumber(const std::string& text, uint32_t& build) {
  uint64_t value = 0;
  if (!DecimalPrefix(text, value) || value > UINT32_MAX) {
    Log::log(DEBUG_Updater, "Error: Could not convert %s to int.\n", text.c_str());
    return false;
  }
  build = static_cast<uint32_t>(value);
  return true;
}

std::string LocalTimeText() {
  time_t now = time(nullptr);
  char text[64];
  if (ctime_r(&now, text) == nullptr) return std::string();
  std::string result = text;
  if (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

std::string Printable(std::string text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = _utf8_length(text, i);
    if (length > 1) {
      // U+0080 to U+009F are the second set of control characters: a terminal reading UTF-8
      // may act on them (U+009B starts a control sequence like ESC [).
      const bool control = c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
      shown += control ? std::string("?") : text.substr(i, length);
      i += length - 1;
    } else {
      // The same controls as single bytes, for a terminal that reads bytes as characters.
      shown += c < 0x20 || (c >= 0x7F && c < 0xA0) ? '?' : static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace updater_text
