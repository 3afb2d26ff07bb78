/*
 * Parses options, then either prints usage or blocks the stop signals and runs the work, turning
 * exceptions into exit statuses 2 or 1.
 */
#include "ToolProgram.h"

#include <cstdio>
#include <stdexcept>

namespace toolcommon {

int runToolProgram(const char* name, const char* usage, const std::function<bool()>& readOptions,
                   const std::function<void(StopSignals&)>& run) {
  bool help = false;
  try {
    help = readOptions();
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "%s: %s\n%s", name, error.what(), usage);
    // The reason comes first, then the usage text, all on standard error.
    return 2;
  }
  if (help) {
    std::fputs(usage, stdout);
    return 0;
  }
  // Blocked only after parsing, so a bad command line or --help runs with the default signal
  // handling.
  StopSignals stop;
  try {
    run(stop);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", name, error.what());
    return 1;
  }
  return 0;
}

}  // namespace toolcommon
