#pragma once

#include <cstdint>
#include <string>

#include "Outcome.h"
#include "UpdaterDisplayInterface.h"

// Adds each acting operation of the run to its device's history, with the -l message.
class HistoryWriter {
 public:
  // lockedSerialNumber: the device whose lock the run holds already (0 for none).
  HistoryWriter(UpdaterDisplayInterface& display, std::string updaterDirectory, std::string message,
                uint32_t lockedSerialNumber);

  // A history that can't be written is told on the error stream and changes nothing else:
  // the operation it records went as it went. An operation that found no device leaves none.
  void Record(const Outcome& outcome);

 private:
  UpdaterDisplayInterface& display_;
  const std::string updaterDirectory_;
  const std::string message_;
  const uint32_t lockedSerialNumber_;
};
