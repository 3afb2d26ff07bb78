#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace virtualmodule {

// The module's flash: a window of addresses starting at a base, erased to 0xFF. Memory is taken
// only up to the end of the highest write, so a module may claim megabytes it never fills.
class Flash {
 public:
  static constexpr uint8_t kErased = 0xFF;

  Flash(uint32_t base, uint32_t size) : base_(base), size_(size) {}

  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }
  bool contains(uint32_t address, size_t count) const;

  // False, with nothing written, when the bytes would not all fit.
  bool write(uint32_t address, const uint8_t* bytes, size_t count);
  // Bytes outside the flash, or never written, read as erased.
  std::vector<uint8_t> read(uint32_t address, size_t count) const;
  // Everything from the base to the end of the highest write.
  const std::vector<uint8_t>& written() const { return bytes_; }
  void erase() { bytes_.clear(); }

 private:
  uint32_t base_;
  uint32_t size_;
  std::vector<uint8_t> bytes_;
};

}  // namespace virtualmodule
