#pragma once

// Whether some connect of this machine to that IPv4 address and port (network byte order and
// host order) is waiting for its handshake: a listener whose accept queue is full drops the
// SYN, so a connect to it hangs until the host gives up, as one to a module that drops the
// handshake would.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

inline bool hasHangingConnect(uint32_t address, uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  char remote[32];
  std::snprintf(remote, sizeof(remote), "%08X:%04X", address, port);
  const std::string synSent = " 02 ";
  for (std::string line; std::getline(table, line);) {
    if (line.find(remote) != std::string::npos && line.find(synSent) != std::string::npos)
      return true;
  }
  return false;
}
