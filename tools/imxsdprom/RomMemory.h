#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace imxsdprom {

// The address space the boot ROM lets a host reach: on-chip RAM (ITCM, DTCM, OCRAM), the
// evaluation board's SDRAM and the peripheral registers. Only bytes that were written take
// memory; everything else reads as 0. Multi-byte values are stored little-endian, as the
// core sees them.
class RomMemory {
 public:
  enum class Kind { Ram, Registers };

  // The kind of the region that holds all of [address, address + count), or none.
  bool covers(uint32_t address, size_t count, Kind* kind = nullptr) const;

  // False, and nothing changed, when the range is not inside one region.
  bool write(uint32_t address, const uint8_t* bytes, size_t count);
  bool writeWord(uint32_t address, uint32_t value, int width);
  bool read(uint32_t address, uint8_t* out, size_t count) const;
  std::vector<uint8_t> read(uint32_t address, size_t count) const;
  uint32_t readWord(uint32_t address) const;

  // Every 16-byte line that holds a byte other than 0, in address order.
  void forEachLine(const std::function<void(uint32_t address, const uint8_t* bytes)>& visit) const;

  static constexpr size_t kLineBytes = 16;

 private:
  static constexpr uint32_t kPageBytes = 4096;
  using Page = std::vector<uint8_t>;
  std::map<uint32_t, Page> pages_;  // keyed by page base
};

}  // namespace imxsdprom
