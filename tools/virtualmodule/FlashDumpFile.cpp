/*
 * Mirrors flash writes into a file. write fills any gap between the file's end and the new offset
 * with erased bytes, and writeAll repeats pwrite until every byte is out. size_ tracks the highest
 * end written, so a gap is found without asking the file.
 */
#include "FlashDumpFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "Flash.h"

namespace virtualmodule {

FlashDumpFile::FlashDumpFile(const std::string& path) {
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0)
    throw std::runtime_error("cannot write flash dump " + path + ": " + std::strerror(errno));
}

FlashDumpFile::~FlashDumpFile() { close(fd_); }

bool FlashDumpFile::write(size_t offset, const uint8_t* bytes, size_t count) {
  if (offset > size_) {
    const std::vector<uint8_t> erased(offset - size_, Flash::kErased);
    if (!writeAll(size_, erased.data(), erased.size())) return false;
  }
  return writeAll(offset, bytes, count);
}

bool FlashDumpFile::clear() {
  if (ftruncate(fd_, 0) != 0) return false;
  size_ = 0;
  return true;
}

bool FlashDumpFile::writeAll(size_t offset, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd_, bytes + done, count - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  // Rewriting bytes below the current end leaves size_ unchanged.
  if (offset + count > size_) size_ = offset + count;
  return true;
}

}  // namespace virtualmodule
