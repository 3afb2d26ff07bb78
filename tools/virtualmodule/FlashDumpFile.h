#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace virtualmodule {

// Keeps a file equal to the flash contents from its base to the end of the highest write, so
// a test can compare it with an image while the module still runs. Each write lands at its own
// offset; a gap before it is filled as erased flash.
class FlashDumpFile {
 public:
  // Creates or empties the file; throws std::runtime_error when it can't.
  explicit FlashDumpFile(const std::string& path);
  ~FlashDumpFile();
  FlashDumpFile(const FlashDumpFile&) = delete;
  FlashDumpFile& operator=(const FlashDumpFile&) = delete;

  // False when the file could not take the bytes.
  bool write(size_t offset, const uint8_t* bytes, size_t count);
  bool clear();

 private:
  bool writeAll(size_t offset, const uint8_t* bytes, size_t count);

  int fd_ = -1;
  size_t size_ = 0;
};

}  // namespace virtualmodule
