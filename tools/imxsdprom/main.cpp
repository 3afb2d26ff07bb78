#include <signal.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "MemoryDump.h"
#include "PtyTransport.h"
#include "RomOptions.h"
#include "SdpRomCore.h"

using namespace imxsdprom;

int main(int argc, char** argv) {
  RomOptions options;
  try {
    options = parseRomOptions(argc, argv);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "imx-sdp-rom: %s\n%s", error.what(), romUsage());
    return 2;
  }
  if (options.help) {
    std::fputs(romUsage(), stdout);
    return 0;
  }

  // Blocked before the reader thread starts, so only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    SdpRomCore core(options.settings);
    // Made before the line, so that it outlives the line's reader thread, which may still
    // be sending it while the program ends.
    const std::vector<uint8_t> banner(options.banner.begin(), options.banner.end());
    PtyTransport line(core);
    // The started image owns the chip and its serial line from here on.
    core.setJumpHook([&line, &banner](const JumpEvent& jump) {
      std::printf("jump 0x%08X entry 0x%08X\n", jump.ivtAddress, jump.entryPoint);
      std::fflush(stdout);
      if (!banner.empty()) line.toHost(banner);
    });
    std::printf("ready %s\n", line.path().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    if (!options.memoryDump.empty()) writeMemoryDump(core.memory(), options.memoryDump);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "imx-sdp-rom: %s\n", error.what());
    return 1;
  }
  return 0;
}
