/*
 * Decides which request's reply gets the stray byte, and parses the option that chooses it.
 */
#include "StrayByte.h"

#include <algorithm>
#include <stdexcept>

#include "OptionValue.h"

namespace virtualmodule {

// seen stops rising at nth, so with nth 2 the second match returns true and the others false.
bool StrayByte::due(const std::vector<uint8_t>& payload) {
  if (request.empty() || seen >= nth || payload.size() < request.size() ||
      !std::equal(request.begin(), request.end(), payload.begin()))
    return false;
  return ++seen == nth;
}

// Hex bytes before '@' form the prefix, and the decimal after it is nth; e.g. "5F:03@2".
StrayByte parseStrayByte(const std::string& text, const std::string& option) {
  const auto at = text.find('@');
  StrayByte stray;
  for (const std::string& part : toolcommon::optionParts(text.substr(0, at), ':'))
    stray.request.push_back(uint8_t(toolcommon::optionNumber(part, option, 16, 0xFF)));
  if (at != std::string::npos)
    stray.nth = int(toolcommon::optionNumber(text.substr(at + 1), option, 10, 0x7FFFFFFF));
  if (stray.request.empty() || stray.nth == 0)
    throw std::invalid_argument(option + " wants HEX[:HEX...][@N], N from 1: " + text);
  return stray;
}

}  // namespace virtualmodule
