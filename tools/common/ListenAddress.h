#pragma once
#include <cstdint>
#include <string>

namespace toolcommon {

// Where a program listens, as it says on its ready line: "ADDR:PORT".
struct ListenAddress {
  std::string address;
  uint16_t port = 0;
};

// Throws std::runtime_error for text that is not ADDR:PORT with a decimal port up to 65535.
ListenAddress parseListenAddress(const std::string& text);

}  // namespace toolcommon
