#include <cstdio>
#include <vector>

#include "MemoryDump.h"
#include "PtyTransport.h"
#include "RomOptions.h"
#include "SdpRomCore.h"
#include "ToolProgram.h"

using namespace imxsdprom;

namespace {

void serve(const RomOptions& options, toolcommon::StopSignals& stop) {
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

  stop.wait();
  if (!options.memoryDump.empty()) writeMemoryDump(core.memory(), options.memoryDump);
}

}  // namespace

int main(int argc, char** argv) {
  return toolcommon::runToolProgram("imx-sdp-rom", romUsage(), argc, argv, parseRomOptions, serve);
}
