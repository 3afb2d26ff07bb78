/*
 * Splits text at its last colon, so an address that has colons keeps them: "::1:8080" gives "::1"
 * and 8080. At most five digits are checked before stoul, so stoul cannot overflow, and an empty
 * address is rejected.
 */
#include "ListenAddress.h"

#include <stdexcept>

namespace toolcommon {

ListenAddress parseListenAddress(const std::string& text) {
  const size_t colon = text.rfind(':');
  const std::string digits = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (colon == 0 || digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos || std::stoul(digits) > 65535)
    throw std::runtime_error("not ADDR:PORT: " + text);
  return ListenAddress{text.substr(0, colon), static_cast<uint16_t>(std::stoul(digits))};
}

}  // namespace toolcommon
