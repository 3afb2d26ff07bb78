#include "Serial_SDPLoader_unix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "AccessHints.h"
#include "Log.h"

struct PrivateSerial_SDPLoader {
  int fd = -1;
  std::string path;
  struct termios settings = {};
};

namespace {

constexpr size_t kStatusOffset = 4;  // past the security word
constexpr size_t kLastIndex = 15;
constexpr auto kSettleTime = std::chrono::seconds(1);
// An answer is 8 bytes; a line that keeps delivering must not hold the reader for ever.
constexpr size_t kMostBytesPerRead = 4096;
// An answer is the security word and one word after it. A ROM (or a busy machine standing in
// for one) that has not finished it when the computed wait is over gets this much longer; an
// answer that is complete ends the wait at once, so a prompt ROM costs nothing more.
constexpr size_t kAnswerBytes = 8;
constexpr int kAnswerGraceMs = 1000;

}  // namespace

Serial_SDPLoader::Serial_SDPLoader(const std::string& portPath)
    : impl_(std::make_unique<PrivateSerial_SDPLoader>()) {
  impl_->path = portPath;
}

Serial_SDPLoader::~Serial_SDPLoader() {
  if (impl_->fd >= 0) {
    tcflush(impl_->fd, TCIOFLUSH);
    close(impl_->fd);
    impl_->fd = -1;
  }
}

bool Serial_SDPLoader::init() {
  if (impl_->fd >= 0) return true;
  int fd = open(impl_->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    access_hints::SerialPort(impl_->path, errno);
    return false;
  }
  struct termios& settings = impl_->settings;
  settings = {};
  settings.c_cflag = CS8 | CREAD | CLOCAL;
  if (!isatty(fd) || cfsetispeed(&settings, B115200) != 0 || cfsetospeed(&settings, B115200) != 0 ||
      tcsetattr(fd, TCSAFLUSH, &settings) != 0) {
    close(fd);
    return false;
  }
  impl_->fd = fd;
  // Adapters and the ROM's receiver settle after a line change.
  std::this_thread::sleep_for(kSettleTime);
  tcflush(fd, TCIOFLUSH);
  return true;
}

ssize_t Serial_SDPLoader::writeData(const std::vector<uint8_t>& report) {
  if (impl_->fd < 0 || report.empty()) return -1;
  const uint8_t* next = report.data() + 1;
  size_t left = report.size() - 1;
  ssize_t written = 0;
  while (left > 0) {
    ssize_t count = write(impl_->fd, next, left);
    if (count > 0) {
      next += count;
      left -= static_cast<size_t>(count);
      written += count;
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EINTR) return -1;
    pollfd line = {impl_->fd, POLLOUT, 0};
    int ready = poll(&line, 1, WRITE_STALL_MS);
    if (ready == 0) {
      Log::log(DEBUG_iMXSerial, "Error: serial line took nothing for %d ms\n", WRITE_STALL_MS);
      return -1;
    }
    if (ready < 0 && errno != EINTR) return -1;
  }
  return written;
}

ssize_t Serial_SDPLoader::readData(std::vector<uint8_t>& buffer, int timeoutMs) {
  if (impl_->fd < 0) return -1;
  if (timeoutMs > 0) {
    // The answer can't be due before the ROM has every byte sent; the time-out counts from
    // the moment the last one left.
    tcdrain(impl_->fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  }
  size_t total = 0;
  uint8_t block[64];
  const auto graceEnd =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerGraceMs);
  while (total < kMostBytesPerRead) {
    ssize_t count = read(impl_->fd, block, std::min(sizeof block, kMostBytesPerRead - total));
    if (count > 0) {
      buffer.insert(buffer.end(), block, block + count);
      total += static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    // Only a timed read waits for the rest of an answer; a look at what has arrived does not.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        graceEnd - std::chrono::steady_clock::now());
    if (timeoutMs <= 0 || total >= kAnswerBytes || left.count() <= 0) break;
    struct pollfd line = {impl_->fd, POLLIN, 0};
    if (poll(&line, 1, static_cast<int>(left.count())) <= 0) break;
  }
  return static_cast<ssize_t>(total);
}

bool Serial_SDPLoader::getDataFromBuffer(const std::vector<uint8_t>& response, size_t index,
                                         uint32_t& word) {
  if (index > kLastIndex || response.size() < (index + 2) * 4) return false;
  for (int byte = 3; byte >= 0; byte--)
    word |= static_cast<uint32_t>(response[index + kStatusOffset + byte]) << (8 * byte);
  return true;
}
