#include "Flash.h"

#include <algorithm>

namespace virtualmodule {

bool Flash::contains(uint32_t address, size_t count) const {
  // 64-bit sums, so a window that ends at the top of the address space can't wrap around.
  return address >= base_ && uint64_t(address) + count <= uint64_t(base_) + size_;
}

bool Flash::write(uint32_t address, const uint8_t* bytes, size_t count) {
  if (!contains(address, count)) return false;
  if (count == 0) return true;
  const size_t offset = address - base_;
  if (bytes_.size() < offset + count) bytes_.resize(offset + count, kErased);
  std::copy(bytes, bytes + count, bytes_.begin() + long(offset));
  return true;
}

std::vector<uint8_t> Flash::read(uint32_t address, size_t count) const {
  std::vector<uint8_t> out(count, kErased);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t at = uint64_t(address) + i;
    if (at >= base_ && at - base_ < bytes_.size()) out[i] = bytes_[size_t(at - base_)];
  }
  return out;
}

}  // namespace virtualmodule
