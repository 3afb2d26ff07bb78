#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "ChildProgram.h"

namespace imxsdprom {

// Runs the imx-sdp-rom program as a child for end-to-end tests: starts it with the given
// arguments, waits for its "ready PATH" line and ends it with SIGTERM (which writes the
// memory dump, when one was asked for) when stopped or destroyed.
//
//   ImxSdpRomProcess rom(UPDATER_BINARY_DIR "/imx-sdp-rom", {"--memory-dump", dumpPath});
//   // open rom.portPath() as the serial port; rom.waitForLine("jump ", 5) after a jump
class ImxSdpRomProcess {
 public:
  // Throws std::runtime_error when the program can't be started or doesn't get ready in time.
  ImxSdpRomProcess(const std::string& program, const std::vector<std::string>& arguments,
                   int readySeconds = 10)
      : child_(program, arguments, readySeconds) {}

  const std::string& portPath() const { return child_.readyText(); }
  pid_t pid() const { return child_.pid(); }

  // The next output line that starts with prefix (lines before it are skipped), or "" when
  // none came within the time.
  std::string waitForLine(const std::string& prefix, int seconds) {
    return child_.waitForLine(prefix, seconds);
  }

  // Sends SIGTERM and waits; the exit status, or -1 when it had to be killed or died of a signal.
  int stop() { return child_.stop(); }

 private:
  toolcommon::ChildProgram child_;
};

}  // namespace imxsdprom
