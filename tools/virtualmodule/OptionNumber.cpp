/*
 * Turns an option's text into an unsigned number with strtoull, rejecting empty text, trailing
 * characters, range errors, values above max and a leading minus.
 */
#include "OptionNumber.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace virtualmodule {

uint32_t optionNumber(const std::string& text, const std::string& option, int base, uint32_t max) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, base);
  if (text.empty() || *end != '\0' || errno != 0 || value > max || text[0] == '-')
    throw std::invalid_argument("bad value for " + option + ": " + text);
  return uint32_t(value);
}

}  // namespace virtualmodule
