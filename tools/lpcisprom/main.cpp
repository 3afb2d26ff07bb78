#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "IspRom.h"
#include "PtyServer.h"
#include "RomOptions.h"

using namespace lpcisprom;

namespace {

void dumpFlash(const IspRom& rom, const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(rom.flash().data()), std::streamsize(rom.flash().size()));
  if (!file.flush()) throw std::runtime_error("cannot write flash dump " + path);
}

}  // namespace

int main(int argc, char** argv) {
  RomOptions options;
  try {
    options = parseRomOptions(argc, argv);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "lpc-isp-rom: %s\n%s", error.what(), romUsage());
    return 2;
  }
  if (options.help) {
    std::fputs(romUsage(), stdout);
    return 0;
  }

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);

  try {
    if (stopFd < 0) throw std::runtime_error("signalfd failed");
    IspRom rom(options.settings);
    PtyServer server(rom, options.settings.defaultBaud);
    std::printf("ready %s\n", server.slavePath().c_str());
    std::fflush(stdout);
    server.serve(stopFd);
    if (!options.flashDump.empty()) dumpFlash(rom, options.flashDump);
    const RomStats& stats = rom.stats();
    std::fprintf(stderr, "lpc-isp-rom: %llu bytes in, %llu at a wrong rate, %u checksums accepted, %u resends asked\n",
                 (unsigned long long)stats.bytesIn, (unsigned long long)stats.bytesAtWrongRate,
                 stats.checksumsAccepted, stats.resendsAsked);
    // What the host asked for, so a test can tell whether the chip was told to run code.
    for (const std::string& command : rom.commands()) std::fprintf(stderr, "lpc-isp-rom: command %s\n", command.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lpc-isp-rom: %s\n", error.what());
    return 1;
  }
  return 0;
}
