#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "NXPSerialTransport.h"

// A terminal serial port in raw mode, 8 data bits, no parity, one stop bit, no flow control.
class NXPSerialPort : public NXPSerialTransport {
 public:
  // aErrNotFound, aErrPermission or aErrIO when the port can't be opened and set up; aErrParam
  // for a rate the port can't take.
  static aErr Open(const std::string& path, uint32_t baud, std::unique_ptr<NXPSerialPort>& port);
  ~NXPSerialPort() override;
  NXPSerialPort(const NXPSerialPort&) = delete;
  NXPSerialPort& operator=(const NXPSerialPort&) = delete;

  aErr write(const uint8_t* data, size_t length) override;
  aErr read(uint8_t& byte, uint32_t waitMs) override;
  aErr setBaudRate(uint32_t baud) override;

 private:
  NXPSerialPort(int fd, const termios& saved) : fd_(fd), saved_(saved) {}

  int fd_;
  termios saved_;  // put back on close for whoever uses the port next
};
