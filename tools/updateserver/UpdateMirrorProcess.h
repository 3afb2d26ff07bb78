#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "ListenAddress.h"

namespace updatemirror {

// Runs the update-mirror program as a child for end-to-end tests: starts it serving a
// directory, waits for its "ready ADDR:PORT" line, and ends it with SIGTERM when destroyed.
//
//   UpdateMirrorProcess mirror(UPDATER_BINARY_DIR "/update-mirror", root, {"--log", log});
//   updater.Run({"-G", "-d", "40F5849A", "-u", mirror.url()});
//
// It listens on 127.0.0.1 at a free port unless the extra arguments say otherwise.
class UpdateMirrorProcess {
 public:
  // Throws std::runtime_error when the program can't be started or doesn't get ready in time.
  UpdateMirrorProcess(const std::string& program, const std::string& root,
                      const std::vector<std::string>& extraArguments = {}, int readySeconds = 10);

  const std::string& address() const { return listening_.address; }
  uint16_t port() const { return listening_.port; }
  // The base URL to hand the updater with -u: "http://ADDR:PORT/cgi/u".
  std::string url() const;

  // Sends SIGTERM and waits for the end; the exit status, or -1 when the program died of a
  // signal or had to be killed because it did not end within a few seconds.
  int stop() { return child_.stop(); }

 private:
  toolcommon::ChildProgram child_;
  toolcommon::ListenAddress listening_;
};

}  // namespace updatemirror
