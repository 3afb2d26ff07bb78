#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "ChildProgram.h"

namespace lpcisprom {

// Runs the lpc-isp-rom program as a child for tests: starts it with the given arguments, waits
// for its "ready /dev/pts/N" line and ends it with SIGTERM when stopped or destroyed (which is
// when it writes its --flash-dump file).
//
//   LpcIspRomProcess rom(UPDATER_BINARY_DIR "/lpc-isp-rom", {"--flash-dump", dump});
//   // open rom.port() as the serial port; rom.stop() before reading the dump
class LpcIspRomProcess {
 public:
  // Throws std::runtime_error when the program can't be started or doesn't get ready in time.
  LpcIspRomProcess(const std::string& program, const std::vector<std::string>& arguments,
                   int readySeconds = 10)
      : child_(program, arguments, readySeconds, toolcommon::ChildProgram::ErrorOutput::Captured) {}

  const std::string& port() const { return child_.readyText(); }
  pid_t pid() const { return child_.pid(); }

  // With --announce-commands: the next command line that starts with prefix ("command E ..."),
  // or "" when none came within the time.
  std::string waitForLine(const std::string& prefix, int seconds) {
    return child_.waitForLine(prefix, seconds);
  }

  // Sends SIGTERM and waits for the exit; the exit status, or -1 when it had to be killed or
  // died of a signal. The program's standard error, read to its end, is in errors().
  int stop() { return child_.stop(); }
  const std::string& errors() const { return child_.errors(); }

 private:
  toolcommon::ChildProgram child_;
};

}  // namespace lpcisprom
