#pragma once

#include <cstdint>
#include <string>

namespace updatemirror {

struct MirrorOptions {
  std::string root;  // the served directory (required)
  std::string address = "127.0.0.1";
  uint16_t port = 8080;  // 0: any free port
  std::string logPath;   // empty: no request log
  bool help = false;
};

// Throws std::invalid_argument naming the option at fault.
MirrorOptions ParseMirrorOptions(int argc, const char* const* argv);
const char* MirrorUsage();

}  // namespace updatemirror
