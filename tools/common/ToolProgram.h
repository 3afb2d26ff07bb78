#pragma once
#include <functional>

#include "StopSignals.h"

namespace toolcommon {

// The start and end every tool program shares. readOptions parses the command line and says
// whether --help was asked; a command line it throws std::invalid_argument for ends the program
// with "NAME: reason", the usage text and status 2, and --help prints the usage text and ends
// it with status 0. Otherwise the stop signals are blocked and run does the program's work;
// whatever it throws ends the program with "NAME: reason" and status 1.
int runToolProgram(const char* name, const char* usage, const std::function<bool()>& readOptions,
                   const std::function<void(StopSignals&)>& run);

// The same for a program whose options parse returns, with a help flag in them:
//
//   int main(int argc, char** argv) {
//     return toolcommon::runToolProgram("lpc-isp-rom", romUsage(), argc, argv, parseRomOptions,
//                                       [](const RomOptions& options, toolcommon::StopSignals&
//                                       stop) {
//                                         ...
//                                         stop.wait();
//                                       });
//   }
template <typename Options, typename Run>
int runToolProgram(const char* name, const char* usage, int argc, char** argv,
                   Options (*parse)(int, const char* const*), Run run) {
  Options options;
  return runToolProgram(
      name, usage,
      [&] {
        options = parse(argc, argv);
        return options.help;
      },
      [&](StopSignals& stop) { run(static_cast<const Options&>(options), stop); });
}

}  // namespace toolcommon
