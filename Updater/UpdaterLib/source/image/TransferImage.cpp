#include "TransferImage.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace transfer_image {

namespace {

constexpr size_t kHeaderSize = 6;

[[noreturn]] void _refuse(const std::string& path, const std::string& reason) {
  throw Refused("Refusing bird file " + path + ": " + reason);
}

const char* _kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device node";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Asked before the file is opened: opening a FIFO for reading waits for a writer forever.
void _check_kind_and_size(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) _refuse(path, strerror(errno));
  if (!S_ISREG(status.st_mode)) _refuse(path, std::string("it is ") + _kind(status.st_mode));
  if (status.st_size == 0) _refuse(path, "the file is empty");
  if (uint64_t(status.st_size) > BirdFile::MAX_FILE_SIZE) {
    _refuse(path, "the file is too large (" + std::to_string(status.st_size) +
                      " bytes; a firmware file holds at most " +
                      std::to_string(BirdFile::MAX_FILE_SIZE) + ")");
  }
}

// The header's bytes as the operator can read them: a hostile file's control bytes stay off
// the terminal.
std::string _printable(const unsigned char* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += isprint(bytes[i]) ? char(bytes[i]) : '.';
  return text;
}

// Says why BirdFile::VerifyFile turned the header down.
std::string _header_problem(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string("it cannot be read (") + strerror(errno) + ")";
  unsigned char header[kHeaderSize];
  const ssize_t count = read(fd, header, sizeof header);
  close(fd);
  if (count < 0) return std::string("it cannot be read (") + strerror(errno) + ")";
  if (size_t(count) < kHeaderSize) {
    return "the file is truncated (" + std::to_string(count) + " bytes, shorter than its header)";
  }
  if (memcmp(header, BirdFile::BIRD_FILE_SIGNATURE, 4) != 0) {
    return "its signature reads \"" + _printable(header, 4) + "\", not \"" +
           BirdFile::BIRD_FILE_SIGNATURE + "\"";
  }
  char version[8];
  snprintf(version, sizeof version, "%02X%02X", header[4], header[5]);
  return std::string("its format version 0x") + version + " is not one this updater reads";
}

}  // namespace

std::unique_ptr<BirdFile> LoadFile(const std::string& path) {
  _check_kind_and_size(path);
  if (!BirdFile::VerifyFile(path)) _refuse(path, _header_problem(path));
  std::unique_ptr<BirdFile> image;
  try {
    image = std::make_unique<BirdFile>(path);
  } catch (const std::runtime_error&) {
    _refuse(path, "its compressed data is truncated or damaged");
  }
  CheckBlocks(*image);
  return image;
}

void CheckBlocks(const BirdFile& image) {
  if (!image.GetScanProblem().empty()) _refuse(image.GetFilename(), image.GetScanProblem());
}

}  // namespace transfer_image
