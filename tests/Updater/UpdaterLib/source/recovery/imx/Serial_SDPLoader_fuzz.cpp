// Takes arbitrary bytes as what the i.MX boot ROM sends down its serial line, read through the
// serial transport's own read path on a real pseudo-terminal (its untimed look at what has
// arrived, taken in as many reads as the terminal layer needs) and then parsed into words. The
// input is a sequence of chunks (a length byte, then the bytes), each sent by the "ROM" and then
// read. Timed reads only add waiting to this path, which is no parsing of outside bytes and would
// make each run last milliseconds, so they are left to the tests against the ROM emulator.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "Serial_SDPLoader_unix.h"

namespace {

// One line for the whole run: opening it settles the line for a second, once.
struct Line {
  int rom = -1;
  int watch = -1;  // the host's side once more, to see what has arrived without taking it
  std::unique_ptr<Serial_SDPLoader> host;

  Line() {
    rom = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (rom < 0 || grantpt(rom) != 0 || unlockpt(rom) != 0) abort();
    struct termios raw = {};
    if (tcgetattr(rom, &raw) != 0) abort();
    cfmakeraw(&raw);
    if (tcsetattr(rom, TCSANOW, &raw) != 0) abort();
    const std::string slave = ptsname(rom);
    host = std::make_unique<Serial_SDPLoader>(slave);
    if (!host->init()) abort();
    watch = open(slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (watch < 0) abort();
  }
};

Line& TheLine() {
  static Line line;
  return line;
}

// Until the host's side holds every byte the ROM sent (the terminal layer moves them on its
// own schedule), so that a run reads the same bytes each time.
size_t WaitForArrival(int fd, size_t expected) {
  int waiting = 0;
  for (int spins = 0; spins < 100000; ++spins) {
    if (ioctl(fd, FIONREAD, &waiting) != 0) abort();
    if (size_t(waiting) >= expected) break;
  }
  return size_t(waiting);
}

// The ROM's side of the line writes every byte, whatever signal (the fuzzer's own timer,
// say) breaks into a write.
void SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) abort();
    done += size_t(count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Line& line = TheLine();
  FuzzInput input{data, size};
  while (!input.empty()) {
    const std::vector<uint8_t> sent = input.chunk();
    SendAll(line.rom, sent);
    std::vector<uint8_t> response;
    // Read until every byte sent is in; the terminal layer may hand them over in parts.
    for (int reads = 0; response.size() < sent.size() && reads < 1000; ++reads) {
      WaitForArrival(line.watch, sent.size() - response.size());
      const size_t before = response.size();
      const ssize_t count = line.host->readData(response, 0);
      if (count < 0 || size_t(count) != response.size() - before) abort();
    }
    if (response != sent) abort();
    for (size_t index = 0; index <= 16; ++index) {
      uint32_t word = 0;
      const bool held = line.host->getDataFromBuffer(response, index, word);
      if (held != (index <= 15 && response.size() >= (index + 2) * 4)) abort();
    }
  }
  return 0;
}
