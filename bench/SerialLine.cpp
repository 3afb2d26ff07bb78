/*
 * Relays bytes between an updater and an emulated boot ROM so that bytes toward the ROM take a
 * real serial line's time. runSerialLine opens the ROM's terminal and a raw pseudo-terminal for
 * the updater, and Line::relay then polls both. fromHost stamps each byte with the time its last
 * bit would arrive, and deliverDue writes the bytes that are due to the ROM at the updater's rate.
 * Bytes from the ROM go straight back.
 */
#include "SerialLine.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Maps a termios speed constant to bits per second, giving 0 for any rate not listed, which
// fromHost treats as fatal.
uint32_t baudOf(speed_t speed) {
  static const struct {
    speed_t speed;
    uint32_t baud;
  } rates[] = {{B2400, 2400},   {B4800, 4800},   {B9600, 9600},     {B19200, 19200},
               {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
  for (const auto& rate : rates)
    if (rate.speed == speed) return rate.baud;
  return 0;
}

// A character on its way to the ROM: when its last bit is on the line, and at which rate.
struct Character {
  Clock::time_point due;
  speed_t speed;
  uint8_t byte;
};

bool writeAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= size_t(n);
  }
  return true;
}

class Line {
 public:
  Line(int host, int rom) : host_(host), rom_(rom) {}

  // Until either end goes away.
  void relay() {
    for (;;) {
      pollfd fds[2] = {{host_, POLLIN, 0}, {rom_, POLLIN, 0}};
      timespec timeout{};
      if (!queue_.empty()) {
        // The poll waits no longer than the front character's due time, clamped at zero when that
        // time has already passed; an empty queue waits without limit.
        const auto left = std::max(Clock::duration::zero(), queue_.front().due - Clock::now());
        timeout.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(left).count();
        timeout.tv_nsec = long((left - std::chrono::seconds(timeout.tv_sec)).count());
      }
      if (ppoll(fds, 2, queue_.empty() ? nullptr : &timeout, nullptr) < 0 && errno != EINTR) return;
      if ((fds[0].revents & POLLIN) && !fromHost()) return;
      if ((fds[1].revents & POLLIN) && !fromRom()) return;
      // Hang-ups are checked only after both reads, so data that arrived together with a hang-up
      // is still taken.
      if ((fds[0].revents | fds[1].revents) & (POLLHUP | POLLERR | POLLNVAL)) return;
      if (!deliverDue()) return;
    }
  }

 private:
  bool fromHost() {
    uint8_t buffer[4096];
    const ssize_t n = read(host_, buffer, sizeof(buffer));
    if (n <= 0) return n < 0 && errno == EINTR;
    termios settings{};
    if (tcgetattr(host_, &settings) != 0) return false;  // the updater's end, asked of ours
    const speed_t speed = cfgetospeed(&settings);
    const uint32_t baud = baudOf(speed);
    if (baud == 0) return false;
    // One character is 10 bits: at 115200 baud that is 10,000,000,000 / 115200 = 86805 ns.
    const auto character = std::chrono::nanoseconds(10'000'000'000LL / baud);
    for (ssize_t i = 0; i < n; i++) {
      // Characters follow back to back after the last queued one, or start from now if the line
      // has gone idle, so a burst is spread out at the line's rate.
      lastDue_ = std::max(lastDue_, Clock::now()) + character;
      queue_.push_back({lastDue_, speed, buffer[i]});
    }
    return true;
  }

  bool fromRom() {
    uint8_t buffer[4096];
    const ssize_t n = read(rom_, buffer, sizeof(buffer));
    if (n <= 0) return n < 0 && errno == EINTR;
    return writeAll(host_, buffer, size_t(n));
  }

  // What is on the line by now reaches the ROM, at the rate it was sent at.
  bool deliverDue() {
    const auto now = Clock::now();
    while (!queue_.empty() && queue_.front().due <= now) {
      const speed_t speed = queue_.front().speed;
      // romSpeed_ starts at B0, so the first delivery always sets the ROM's rate.
      if (speed != romSpeed_ && !setRomSpeed(speed)) return false;
      uint8_t bytes[4096];
      size_t count = 0;
      // Gathers due characters of one rate into a single write, up to the buffer size; a change of
      // rate starts a new write after the terminal is reset.
      while (count < sizeof(bytes) && !queue_.empty() && queue_.front().due <= now &&
             queue_.front().speed == speed) {
        bytes[count++] = queue_.front().byte;
        queue_.pop_front();
      }
      if (!writeAll(rom_, bytes, count)) return false;
    }
    return true;
  }

  bool setRomSpeed(speed_t speed) {
    termios settings{};
    if (tcgetattr(rom_, &settings) != 0 || cfsetispeed(&settings, speed) != 0 ||
        cfsetospeed(&settings, speed) != 0 || tcsetattr(rom_, TCSANOW, &settings) != 0)
      return false;
    romSpeed_ = speed;
    return true;
  }

  int host_;
  int rom_;
  std::deque<Character> queue_;
  Clock::time_point lastDue_{};
  speed_t romSpeed_ = B0;
};

}  // namespace

int runSerialLine(const std::string& romPort) {
  const int rom = open(romPort.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  // The updater's end starts raw at 115200; the updater may set another rate, which fromHost reads
  // again for each batch.
  cfmakeraw(&raw);
  cfsetispeed(&raw, B115200);
  cfsetospeed(&raw, B115200);
  int host = -1, hostEnd = -1;
  char name[128];
  if (rom < 0 || openpty(&host, &hostEnd, name, &raw, nullptr) != 0) {
    std::fprintf(stderr, "link-bench --host line: cannot open the line's ends\n");
    return 1;
  }
  // Our own hold on the updater's end keeps the line up while the updater closes and opens the
  // port between its steps.
  std::printf("ready %s\n", name);
  std::fflush(stdout);
  Line(host, rom).relay();
  close(hostEnd);
  close(host);
  close(rom);
  return 0;
}

}  // namespace bench
