#pragma once
#include <cstdint>
#include <string>

#include "RomSettings.h"

namespace lpcisprom {

struct RomOptions {
  RomSettings settings;
  std::string flashDump;  // empty: none
  bool announceCommands = false;
  bool help = false;
};

// Throws std::invalid_argument naming the option at fault.
RomOptions parseRomOptions(int argc, const char* const* argv);
const char* romUsage();

}  // namespace lpcisprom
