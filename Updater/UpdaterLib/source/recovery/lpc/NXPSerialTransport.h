#pragma once

#include <cstddef>
#include <cstdint>

#include "aError.h"

// The bytes under the LPC serial ISP client: a serial port in practice, anything that carries
// the boot ROM's bytes in tests. Reads wait for readiness, never longer than asked.
class NXPSerialTransport {
 public:
  virtual ~NXPSerialTransport() = default;

  // All bytes or an error.
  virtual aErr write(const uint8_t* data, size_t length) = 0;
  // Waits up to waitMs for one byte; aErrNotReady when none came.
  virtual aErr read(uint8_t& byte, uint32_t waitMs) = 0;
  // Changes the local line rate once everything written has left.
  virtual aErr setBaudRate(uint32_t baud) = 0;
};
