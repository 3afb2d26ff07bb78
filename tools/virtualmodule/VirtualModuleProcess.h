#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "ListenAddress.h"

namespace virtualmodule {

// Runs the virtual-module program as a child for end-to-end tests: starts it with the given
// arguments, waits for its "ready ADDR:PORT" line and ends it with SIGTERM when destroyed.
//
//   VirtualModuleProcess module(UPDATER_BINARY_DIR "/virtual-module",
//                               {"--address", "127.0.0.7", "--port", "0", "--serial", "40F5849A"});
//   // module.port() is the TCP port it took
class VirtualModuleProcess {
 public:
  // Throws std::runtime_error when the program can't be started or doesn't get ready in time.
  VirtualModuleProcess(const std::string& program, const std::vector<std::string>& arguments,
                       int readySeconds = 10)
      : child_(program, arguments, readySeconds),
        listening_(toolcommon::parseListenAddress(child_.readyText())) {}

  const std::string& address() const { return listening_.address; }
  uint16_t port() const { return listening_.port; }
  pid_t pid() const { return child_.pid(); }

  // Sends SIGTERM and waits; the exit status, or -1 when it had to be killed or died of a signal.
  int stop() { return child_.stop(); }

 private:
  toolcommon::ChildProgram child_;
  toolcommon::ListenAddress listening_;
};

}  // namespace virtualmodule
