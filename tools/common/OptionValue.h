#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace toolcommon {

// The value of a command-line option as an unsigned number (base 0: C prefixes decide).
// Throws std::invalid_argument naming the option for anything else or anything above max.
uint64_t optionNumber(const std::string& text, const std::string& option, int base = 0,
                      uint64_t max = 0xFFFFFFFFu);

// The parts of a value made of several ("4.1", "W0:W1:W2:W3"), in order.
std::vector<std::string> optionParts(const std::string& text, char separator);

}  // namespace toolcommon
