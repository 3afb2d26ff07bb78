#pragma once
#include <string>
#include <vector>

#include "IspRom.h"

namespace lpcisprom {

// Puts the ROM behind a pseudo-terminal: the host opens the slave path as its serial port,
// the server reads and writes the master side. The line rate the host set on its port is read
// back from the terminal, so bytes sent at a rate the chip is not using get lost as on a real
// line. The server keeps a slave descriptor of its own so that the master never sees a hang-up
// between two host sessions.
class PtyServer {
 public:
  // Throws std::runtime_error when no pseudo-terminal can be had.
  PtyServer(IspRom& rom, uint32_t initialBaud);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  const std::string& slavePath() const { return slavePath_; }

  // Serves until stopFd becomes readable.
  void serve(int stopFd);

 private:
  uint32_t lineRate() const;
  void flushOutput();

  IspRom& rom_;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::vector<uint8_t> pending_;
};

}  // namespace lpcisprom
