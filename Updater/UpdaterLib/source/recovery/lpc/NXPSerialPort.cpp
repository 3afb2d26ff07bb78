/*
 * Opens a terminal device in raw 8N1 mode at one of eight standard rates, and puts its earlier
 * settings back when the object is destroyed. Open checks the rate, opens the device non-blocking
 * and saves its current termios before building the object. The object is built before the line is
 * configured, so a failed setup still restores and closes the device through the destructor. write
 * loops until every byte has gone and polls for room when the driver is full. read takes one byte
 * and polls at most once. setBaudRate changes only the speed, after pending output drains.
 */
#include "NXPSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "AccessHints.h"

namespace {

// Maps a numeric rate to its termios constant. Any rate not in the table, such as 1200 or 460800,
// returns false, which callers report as aErrParam.
bool speedOf(uint32_t baud, speed_t& speed) {
  static const struct {
    uint32_t baud;
    speed_t speed;
  } rates[] = {{2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
               {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};
  for (const auto& rate : rates) {
    if (rate.baud == baud) {
      speed = rate.speed;
      return true;
    }
  }
  return false;
}

// Time for the bytes to leave at the slowest rate, plus a second for a busy host.
int writeBoundMs(size_t length) { return int(length * 10 * 1000 / 2400) + 1000; }

}  // namespace

aErr NXPSerialPort::Open(const std::string& path, uint32_t baud,
                         std::unique_ptr<NXPSerialPort>& port) {
  speed_t speed;
  // The rate is checked first, so an unsupported rate never opens or touches the device.
  if (!speedOf(baud, speed)) return aErrParam;
  // Non-blocking so that neither the open (waiting for carrier) nor a read can hang.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // errno is copied because the hint call may overwrite it. ENOENT maps to aErrNotFound, EACCES
    // to aErrPermission, and every other errno to aErrIO.
    const int error = errno;
    access_hints::SerialPort(path, error);
    return error == ENOENT ? aErrNotFound : error == EACCES ? aErrPermission : aErrIO;
  }
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return aErrIO;
  }
  // From here the object owns fd, so the reset() below closes it and writes back the saved
  // settings.
  port.reset(new NXPSerialPort(fd, saved));
  termios raw = saved;
  // Only break ignoring stays on the input side; there is no output processing, echo or canonical
  // mode. CLOCAL ignores the modem lines, and leaving out parity, two stop bits and flow-control
  // flags gives 8N1 with no flow control.
  raw.c_iflag = IGNBRK;
  raw.c_oflag = 0;
  raw.c_lflag = 0;
  raw.c_cflag = CREAD | CLOCAL | CS8;
  // With both set to zero a read returns at once with whatever is buffered, and waiting is left to
  // poll.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (cfsetispeed(&raw, speed) != 0 || cfsetospeed(&raw, speed) != 0 ||
      tcsetattr(fd, TCSANOW, &raw) != 0 || tcflush(fd, TCIOFLUSH) != 0) {
    port.reset();
    return aErrIO;
  }
  return aErrNone;
}

NXPSerialPort::~NXPSerialPort() {
  tcsetattr(fd_, TCSANOW, &saved_);
  close(fd_);
}

aErr NXPSerialPort::write(const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd_, data + done, length - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    // A zero return, EAGAIN or EINTR all mean waiting for room instead of failing.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return aErrIO;
    pollfd port{fd_, POLLOUT, 0};
    // The wait is bounded by writeBoundMs on the bytes still pending. For 100 bytes,
    // 100*10*1000/2400 = 416 ms plus 1000 gives 1416 ms. A timeout or poll error gives aErrIO.
    if (poll(&port, 1, writeBoundMs(length - done)) <= 0) return aErrIO;
  }
  return aErrNone;
}

aErr NXPSerialPort::read(uint8_t& byte, uint32_t waitMs) {
  // The first pass reads whatever is already buffered and otherwise polls up to waitMs. The second
  // pass reads once more and does not wait again. An interrupted poll ends as aErrNotReady.
  for (int tries = 0; tries < 2; ++tries) {
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n == 1) return aErrNone;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return aErrIO;
    if (tries == 1) break;
    pollfd port{fd_, POLLIN, 0};
    const int ready = poll(&port, 1, int(waitMs));
    if (ready < 0 && errno != EINTR) return aErrIO;
    if (ready <= 0) return aErrNotReady;
    // A port whose device went away is always "ready" and reads empty.
    if (port.revents & (POLLHUP | POLLERR | POLLNVAL)) return aErrIO;
  }
  // Reached when poll reported data but the second read still found none.
  return aErrNotReady;
}

aErr NXPSerialPort::setBaudRate(uint32_t baud) {
  speed_t speed;
  if (!speedOf(baud, speed)) return aErrParam;
  termios settings{};
  if (tcgetattr(fd_, &settings) != 0) return aErrIO;
  // TCSADRAIN applies the new speed only after queued output has been transmitted, so bytes
  // already written leave at the old rate.
  if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0 ||
      tcsetattr(fd_, TCSADRAIN, &settings) != 0)
    return aErrIO;
  return aErrNone;
}
