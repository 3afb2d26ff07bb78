#pragma once
#include <cstdint>
#include <vector>

namespace lpcisprom {

// The chip's memories as the boot ROM sees them: 512 KB of flash in 30 sectors (16 of 4 KB,
// then 14 of 32 KB) and two 32 KB RAM banks.
class IspMemory {
 public:
  static constexpr uint32_t kFlashSize = 0x80000;
  static constexpr int kSectors = 30;
  static constexpr uint32_t kLocalRam = 0x10000000, kAhbRam = 0x2007C000, kRamSize = 0x8000;

  explicit IspMemory(uint8_t flashFill = 0xFF);

  static uint32_t sectorStart(int sector);
  static uint32_t sectorSize(int sector);
  // -1 beyond the flash.
  static int sectorOf(uint32_t address);

  bool inFlash(uint32_t address, uint32_t count) const;
  bool inRam(uint32_t address, uint32_t count) const;
  // Null unless the whole range lies in one memory.
  uint8_t* at(uint32_t address, uint32_t count);

  void erase(int first, int last);
  // Flash cells only go from 1 to 0 when programmed; an erase brings them back.
  void program(uint32_t address, const uint8_t* data, uint32_t count);
  // The first byte in the sectors that is not erased, if any.
  bool firstUnerased(int first, int last, uint32_t& address) const;

  const std::vector<uint8_t>& flash() const { return flash_; }

 private:
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> localRam_;
  std::vector<uint8_t> ahbRam_;
};

}  // namespace lpcisprom
