#pragma once
#include <cstdint>
#include <string>

namespace virtualmodule {

// The value of a command-line option as an unsigned number (base 0: C prefixes decide).
// Throws std::invalid_argument naming the option for anything else or anything above max.
uint32_t optionNumber(const std::string& text, const std::string& option, int base = 0,
                      uint32_t max = 0xFFFFFFFFu);

}  // namespace virtualmodule
