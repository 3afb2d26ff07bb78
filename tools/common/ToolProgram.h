#pragma once
#include <functional>

#include "StopSignals.h"

namespace toolcommon {

// The start and end every tool program shares. readOptions parses the command line and says
// whether --help was asked; a command line it throws std::invalid_argument for ends the program
// with "NAME: reason", the usage text and status 2, and --help prints the usage text and ends
// it with status 0. Otherwise the stop signals are blocked and run does the program's work;
// whatever it throws ends the program with "NAME: reason" and status 1.
//
//   RomOptions options;
//   return toolcommon::runToolProgram("lpc-isp-rom", romUsage(),
//       [&] { options = parseRomOptions(argc, argv); return options.help; },
//       [&](toolcommon::StopSignals& stop) { ...; stop.wait(); });
int runToolProgram(const char* name, const char* usage, const std::function<bool()>& readOptions,
                   const std::function<void(StopSignals&)>& run);

}  // namespace toolcommon
