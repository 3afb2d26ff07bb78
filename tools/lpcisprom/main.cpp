/*
 * Runs a simulated ISP boot ROM behind a pseudo-terminal until a stop signal arrives, then reports
 * what the host did. runToolProgram parses the options with parseRomOptions and passes them, with
 * the stop signals, to serve. serve builds the IspRom and wraps it in a PtyServer at the default
 * baud rate. It prints the slave path as a "ready" line so a caller knows where to connect, then
 * blocks in the server loop. Afterwards it can dump the flash, and it writes the statistics and
 * the received commands to stderr.
 */
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "IspRom.h"
#include "PtyServer.h"
#include "RomOptions.h"
#include "ToolProgram.h"

using namespace lpcisprom;

namespace {

void dumpFlash(const IspRom& rom, const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(rom.flash().data()),
             std::streamsize(rom.flash().size()));
  // flush returns the stream, so this one check also catches a file that failed to open, because
  // the write before it then leaves the stream failed.
  if (!file.flush()) throw std::runtime_error("cannot write flash dump " + path);
}

void serve(const RomOptions& options, toolcommon::StopSignals& stop) {
  const int stopFd = stop.descriptor();
  IspRom rom(options.settings);
  if (options.announceCommands) {
    // Each command line is flushed at once, so a process reading stdout sees it while the session
    // is still running, not only when the program exits.
    rom.setCommandHook([](const std::string& line) {
      std::printf("command %s\n", line.c_str());
      std::fflush(stdout);
    });
  }
  PtyServer server(rom, options.settings.defaultBaud);
  std::printf("ready %s\n", server.slavePath().c_str());
  std::fflush(stdout);
  server.serve(stopFd);
  // The dump runs only after serve returns, so it holds the flash as the whole session left it.
  if (!options.flashDump.empty()) dumpFlash(rom, options.flashDump);
  const RomStats& stats = rom.stats();
  std::fprintf(
      stderr,
      "lpc-isp-rom: %llu bytes in, %llu at a wrong rate, %u checksums accepted, %u resends asked\n",
      (unsigned long long)stats.bytesIn, (unsigned long long)stats.bytesAtWrongRate,
      stats.checksumsAccepted, stats.resendsAsked);
  // What the host asked for, so a test can tell whether the chip was told to run code.
  for (const std::string& command : rom.commands())
    std::fprintf(stderr, "lpc-isp-rom: command %s\n", command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  return toolcommon::runToolProgram("lpc-isp-rom", romUsage(), argc, argv, parseRomOptions, serve);
}
