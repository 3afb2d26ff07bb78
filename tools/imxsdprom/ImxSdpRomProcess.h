#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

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
                   int readySeconds = 10);
  ~ImxSdpRomProcess();
  ImxSdpRomProcess(const ImxSdpRomProcess&) = delete;
  ImxSdpRomProcess& operator=(const ImxSdpRomProcess&) = delete;

  const std::string& portPath() const { return portPath_; }
  pid_t pid() const { return pid_; }

  // The next output line that starts with prefix (lines before it are skipped), or "" when
  // none came within the time.
  std::string waitForLine(const std::string& prefix, int seconds);

  // Sends SIGTERM and waits; the exit status, or -1 when it had to be killed or died of a signal.
  int stop();

 private:
  std::string nextLine(int seconds);

  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;  // output read but not yet handed out
  std::string portPath_;
  int status_ = -1;
};

}  // namespace imxsdprom
