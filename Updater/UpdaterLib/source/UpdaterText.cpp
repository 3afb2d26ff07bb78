#include "UpdaterText.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "Log.h"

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
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

}  // namespace updater_text
