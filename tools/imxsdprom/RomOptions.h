#pragma once
#include <string>

#include "SdpRomCore.h"

namespace imxsdprom {

struct RomOptions {
  RomSettings settings;
  std::string memoryDump;  // written when the program ends; empty: none
  std::string banner;      // what the started image prints on the line after a jump
  bool help = false;
};

// Throws std::invalid_argument naming the option at fault.
RomOptions parseRomOptions(int argc, const char* const* argv);
const char* romUsage();

}  // namespace imxsdprom
