#pragma once
#include <string>
#include <thread>

#include "SdpRomCore.h"
#include "SerialFramer.h"

namespace imxsdprom {

// The ROM's serial line on a pseudo-terminal: the host opens path() as its serial port. A
// thread reads the master side and feeds the core; answers are written back to it. The
// transport keeps the slave side open itself, so hosts may come and go.
class PtyTransport {
 public:
  // Throws std::runtime_error when no pseudo-terminal can be had.
  explicit PtyTransport(SdpRomCore& core);
  ~PtyTransport();
  PtyTransport(const PtyTransport&) = delete;
  PtyTransport& operator=(const PtyTransport&) = delete;

  const std::string& path() const { return path_; }
  // Bytes for the host from outside the ROM (the image it started, say); any thread.
  void toHost(const std::vector<uint8_t>& bytes);

 private:
  void run();

  int master_ = -1;
  int slave_ = -1;
  int stop_ = -1;  // an eventfd that ends the reader
  std::string path_;
  SerialFramer framer_;
  std::thread reader_;
};

}  // namespace imxsdprom
