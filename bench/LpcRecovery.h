#pragma once

#include <cstddef>

#include "Scenarios.h"

namespace bench {

// An LPC recovery by the real updater from a BIRD file, against the emulated boot ROM behind a
// serial line that takes a real line's time (SerialLine.h), at 115200 baud, with the ISP
// client's wait trace on. Each stage is timed by the stamps of the trace lines.
struct LpcRecoveryFigures {
  size_t imageBytes = 0;
  double windowSeconds = 0;     // the first request ("?") to the chip's echo of the start command
  double scheduledSeconds = 0;  // the client's computed waits, summed from its trace
  double eraseSeconds = 0;      // the erase command to the next one: the chip erasing its flash
  double cpuSeconds = 0;        // the updater's, user and system
  bool succeeded = false;       // the updater ended well and the chip was told to start
  // The client's schedule: its computed waits, and its wait for the erase's answer, which lasts
  // as long as the chip erases (bounded by the client, counted by nothing in its trace).
  double ratioToSchedule() const {
    const double schedule = scheduledSeconds + eraseSeconds;
    return schedule > 0 ? windowSeconds / schedule : 0;
  }
  double ratioLessErase() const {
    return scheduledSeconds > 0 ? (windowSeconds - eraseSeconds) / scheduledSeconds : 0;
  }
};
LpcRecoveryFigures runLpcRecovery(const Programs& programs, size_t imageBytes);

}  // namespace bench
