/*
 * Opens a pseudo-terminal whose slave path a host opens as its serial port. A reader thread polls
 * the master and passes each read block to the framer, and the framer's output is written back to
 * the master by toHost. An eventfd tells the thread to stop. The destructor signals it and joins
 * it before closing the descriptors.
 */
#include "PtyTransport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace imxsdprom {

namespace {

// How long an answer may wait for a host that does not read its port.
constexpr int kWriteStallMs = 1000;

}  // namespace

PtyTransport::PtyTransport(SdpRomCore& core)
    : framer_(core, [this](const std::vector<uint8_t>& bytes) { toHost(bytes); }) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // ptsname returning null is treated as a failure, like grantpt and unlockpt.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || !ptsname(master_)) {
    if (master_ >= 0) close(master_);
    throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
  }
  path_ = ptsname(master_);
  slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  stop_ = eventfd(0, EFD_CLOEXEC);
  struct termios raw;
  if (slave_ < 0 || stop_ < 0 || tcgetattr(slave_, &raw) != 0) {
    for (int fd : {master_, slave_, stop_})
      if (fd >= 0) close(fd);
    throw std::runtime_error("cannot set up the pseudo-terminal " + path_);
  }
  // Until a host sets up the line, answers must not be echoed back or translated.
  cfmakeraw(&raw);
  // The slave is set to raw mode so bytes pass through unchanged.
  tcsetattr(slave_, TCSANOW, &raw);
  // The master is nonblocking so that a write in toHost returns EAGAIN instead of blocking.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  reader_ = std::thread([this] { run(); });
}

PtyTransport::~PtyTransport() {
  const uint64_t one = 1;
  // Aborts if the stop event can't be sent, since join would otherwise wait forever.
  if (write(stop_, &one, sizeof one) != sizeof one) std::abort();
  // The thread is joined first so that it never polls a descriptor after it closes.
  reader_.join();
  close(stop_);
  close(slave_);
  close(master_);
}

void PtyTransport::run() {
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_, POLLIN, 0}};
    // An interrupted poll loops; any other poll failure ends the thread.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    // Other events, such as a hangup with no data, loop back.
    if (!(fds[0].revents & POLLIN)) continue;
    uint8_t block[2048];
    const ssize_t count = read(master_, block, sizeof block);
    // Each block read is passed to the framer as one report.
    if (count > 0) framer_.fromHost(block, static_cast<size_t>(count));
  }
}

void PtyTransport::toHost(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = write(master_, bytes.data() + done, bytes.size() - done);
    if (count > 0) {
      done += static_cast<size_t>(count);
      continue;
    }
    // Any other write error drops the rest of the answer.
    if (count < 0 && errno != EAGAIN && errno != EINTR) return;
    pollfd line = {master_, POLLOUT, 0};
    // A ready line or a poll failure loops back to write again.
    if (poll(&line, 1, kWriteStallMs) == 0) return;  // the host is not reading: the answer is lost
  }
}

}  // namespace imxsdprom
