#include "OptionValue.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace toolcommon {

uint64_t optionNumber(const std::string& text, const std::string& option, int base, uint64_t max) {
  // strtoull would pass over leading blanks and take " -1" as the largest number: a value
  // starts with its first digit (a hex digit where the base is 16).
  const unsigned char first = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
  if (!(base == 16 ? std::isxdigit(first) : std::isdigit(first)))
    throw std::invalid_argument("bad value for " + option + ": " + text);
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, base);
  if (*end != '\0' || errno != 0 || value > max)
    throw std::invalid_argument("bad value for " + option + ": " + text);
  return value;
}

std::vector<std::string> optionParts(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

}  // namespace toolcommon
