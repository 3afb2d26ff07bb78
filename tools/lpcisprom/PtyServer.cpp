#include "PtyServer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lpcisprom {

namespace {

struct RateEntry {
  speed_t speed;
  uint32_t baud;
};
const RateEntry kRates[] = {
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};

speed_t speedOf(uint32_t baud) {
  for (const auto& rate : kRates)
    if (rate.baud == baud) return rate.speed;
  throw std::runtime_error("unsupported line rate " + std::to_string(baud));
}

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

PtyServer::PtyServer(IspRom& rom, uint32_t initialBaud) : rom_(rom) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    close(master_);
    fail("grantpt");
  }
  slavePath_ = ptsname(master_);
  slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  if (slave_ < 0 || tcgetattr(slave_, &settings) != 0) {
    if (slave_ >= 0) close(slave_);
    close(master_);
    fail("pseudo-terminal slave");
  }
  // Raw from the start: a host that opens the port late must not find cooked echo in the way.
  cfmakeraw(&settings);
  cfsetispeed(&settings, speedOf(initialBaud));
  cfsetospeed(&settings, speedOf(initialBaud));
  tcsetattr(slave_, TCSANOW, &settings);
}

PtyServer::~PtyServer() {
  close(slave_);
  close(master_);
}

uint32_t PtyServer::lineRate() const {
  // Terminal settings asked of the master are the slave's, where the host set them.
  termios settings{};
  if (tcgetattr(master_, &settings) != 0) return 0;
  const speed_t speed = cfgetospeed(&settings);
  for (const auto& rate : kRates)
    if (rate.speed == speed) return rate.baud;
  return 0;
}

void PtyServer::flushOutput() {
  while (!pending_.empty()) {
    const ssize_t written = write(master_, pending_.data(), pending_.size());
    if (written <= 0) return;  // the host's input queue is full: POLLOUT says when to go on
    pending_.erase(pending_.begin(), pending_.begin() + written);
  }
}

void PtyServer::serve(int stopFd) {
  for (;;) {
    // Paced bytes are due one character time apart (87 us at 115200 baud): the wait is to the
    // nanosecond, since a whole-millisecond one would slow every answer to a byte a millisecond.
    timespec timeout{};
    const auto nextDue = rom_.nextDue();
    if (nextDue) {
      const auto left =
          std::chrono::duration_cast<std::chrono::nanoseconds>(*nextDue - IspRom::Clock::now())
              .count();
      if (left > 0) timeout = {time_t(left / 1000000000), long(left % 1000000000)};
    }
    pollfd fds[2] = {{master_, short(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0},
                     {stopFd, POLLIN, 0}};
    if (ppoll(fds, 2, nextDue ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) fail("ppoll");
    // What the host sent before the stop still reaches the chip (its last command, say).
    const bool stopping = fds[1].revents != 0;
    if (stopping || (fds[0].revents & POLLIN)) {
      uint8_t buffer[4096];
      ssize_t got;
      while ((got = read(master_, buffer, sizeof buffer)) > 0) {
        rom_.receive(buffer, size_t(got), IspRom::Clock::now(), lineRate());
        if (!stopping) break;
      }
    }
    if (stopping) return;
    const auto due = rom_.takeDue(IspRom::Clock::now());
    pending_.insert(pending_.end(), due.begin(), due.end());
    flushOutput();
  }
}

}  // namespace lpcisprom
