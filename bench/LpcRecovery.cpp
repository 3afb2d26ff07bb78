#include "LpcRecovery.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "ChildProcess.h"
#include "Scratch.h"

namespace bench {
namespace {

// The emulated chip's unique number, for which the image is scrambled.
const char kChip[] = "1E0D0410,5A3C7F21,4B2E8C09,F0A50C33";
// A real LPC17xx erases a sector in about 100 ms; all 30 are erased before the image goes in.
const char kEraseMsPerSector[] = "100";
// The client's trace of each wait it schedules, and of the echo of an "E" command.
const char kSendWait[] = "Send() wait ";
const char kResponseWait[] = "Response() wait for serial [";
const char kEraseEcho[] = "GetEcho([45 20 ";
const char kAnyEcho[] = "GetEcho(";

// The path of a child's "ready PATH" line.
std::string readyPath(ChildProcess& child, const char* what) {
  std::string ready;
  if (!child.awaitLine("ready ", &ready))
    throw std::runtime_error(std::string(what) + " did not start");
  return ready.substr(ready.find(' ') + 1);
}

// The milliseconds of one scheduled wait, or -1 when the line is none. Failed polls write their
// dots ahead of the next line, so the text may start anywhere in it.
int scheduledMs(const std::string& line) {
  int ms = 0, bytes = 0, baud = 0;
  size_t at = line.find(kSendWait);
  if (at != std::string::npos && std::sscanf(line.c_str() + at, "Send() wait %dms", &ms) == 1)
    return ms;
  at = line.find(kResponseWait);
  if (at != std::string::npos &&
      std::sscanf(line.c_str() + at, "Response() wait for serial [%d bytes, %d, %d ms]", &bytes,
                  &baud, &ms) == 3)
    return ms;
  return -1;
}

double secondsBetween(const StampedLine& from, const StampedLine& to) {
  return std::chrono::duration<double>(to.time - from.time).count();
}

void readTrace(const std::vector<StampedLine>& trace, LpcRecoveryFigures* figures) {
  const StampedLine* first = nullptr;
  const StampedLine* erase = nullptr;
  long scheduled = 0;
  for (const StampedLine& line : trace) {
    const int ms = scheduledMs(line.text);
    if (ms >= 0) {
      scheduled += ms;
      if (first == nullptr) first = &line;
    }
    // The erase ends where the next command goes out.
    if (erase != nullptr && figures->eraseSeconds == 0 &&
        line.text.find(kAnyEcho) != std::string::npos)
      figures->eraseSeconds = secondsBetween(*erase, line);
    if (erase == nullptr && line.text.find(kEraseEcho) != std::string::npos) erase = &line;
  }
  figures->scheduledSeconds = double(scheduled) / 1000;
  if (first != nullptr) figures->windowSeconds = secondsBetween(*first, trace.back());
}

}  // namespace

LpcRecoveryFigures runLpcRecovery(const Programs& programs, size_t imageBytes) {
  Scratch scratch;
  LpcRecoveryFigures figures;
  figures.imageBytes = imageBytes;
  const std::string image = scratch.file("recovery.bird");
  ChildProcess writer(programs.birdWriter,
                      {image, "--serial", "40F5849A", "--build", "4321", "--address", "8000",
                       "--size", std::to_string(imageBytes), "--scramble", kChip},
                      scratch.path());
  if (writer.finish().status != 0) throw std::runtime_error("bird-writer failed");

  std::string uid = kChip;
  std::replace(uid.begin(), uid.end(), ',', ':');
  ChildProcess rom(programs.lpcIspRom, {"--uid", uid, "--pacing", "--erase-ms", kEraseMsPerSector},
                   scratch.path());
  ChildProcess line(programs.self, {"--host", "line", readyPath(rom, "lpc-isp-rom")},
                    scratch.path());
  ChildProcess updater(programs.updater,
                       {"-U", "-t", "RECOVER", "-s", readyPath(line, "the serial line"), "-f",
                        image, "-u", kNoServer, "-X", "0x2000"},
                       scratch.path());
  const ChildResult result = updater.finish();
  line.stop();
  const ChildResult chip = rom.stopAndFinish();

  figures.cpuSeconds = result.cpuSeconds();
  figures.succeeded = result.status == 0 && !chip.errorLines.empty() &&
                      chip.errorLines.back().text == "lpc-isp-rom: command G 0 T";
  if (!result.errorLines.empty()) readTrace(result.errorLines, &figures);
  return figures;
}

}  // namespace bench
