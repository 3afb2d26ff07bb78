#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace virtualmodule {

// One stray byte (an odd address, which no host can take for the start of a packet) written
// just before the reply to one chosen request: the nth request whose payload begins with the
// given bytes. It plays once, so a host that asks again gets a clean reply.
struct StrayByte {
  static constexpr uint8_t kByte = 0x05;

  std::vector<uint8_t> request;  // leading payload bytes; empty: never
  int nth = 1;
  int seen = 0;

  // Counts a request to a module; true when its reply is the one to get the stray byte.
  bool due(const std::vector<uint8_t>& payload);
};

// "5F:03" or "5F:03@2": hexadecimal payload bytes, optionally the request's number among
// those that match (from 1). Throws std::invalid_argument naming the option.
StrayByte parseStrayByte(const std::string& text, const std::string& option);

}  // namespace virtualmodule
