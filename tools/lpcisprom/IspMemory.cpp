/*
 * Holds flash and the two RAM banks as byte vectors and maps addresses onto them. Flash starts at
 * address 0, with 4 KB sectors up to 0x10000 and 32 KB sectors after that.
 */
#include "IspMemory.h"

namespace lpcisprom {

namespace {

constexpr int kSmallSectors = 16;
constexpr uint32_t kSmallSize = 0x1000, kLargeSize = 0x8000;
// 16 small sectors of 0x1000 bytes put the first large sector at 0x10000.
constexpr uint32_t kLargeStart = kSmallSectors * kSmallSize;

bool within(uint32_t address, uint32_t count, uint32_t start, uint32_t size) {
  // Computes the end in 64 bits so a range running past 0xFFFFFFFF fails rather than wrapping.
  return address >= start && uint64_t(address) + count <= uint64_t(start) + size;
}

}  // namespace

IspMemory::IspMemory(uint8_t flashFill)
    : flash_(kFlashSize, flashFill), localRam_(kRamSize, 0), ahbRam_(kRamSize, 0) {}

uint32_t IspMemory::sectorStart(int sector) {
  // Sector 17 starts at 0x10000 + 1 × 0x8000 = 0x18000.
  return sector < kSmallSectors ? uint32_t(sector) * kSmallSize
                                : kLargeStart + uint32_t(sector - kSmallSectors) * kLargeSize;
}

uint32_t IspMemory::sectorSize(int sector) {
  return sector < kSmallSectors ? kSmallSize : kLargeSize;
}

int IspMemory::sectorOf(uint32_t address) {
  if (address >= kFlashSize) return -1;
  if (address < kLargeStart) return int(address / kSmallSize);
  // The inverse of sectorStart: 0x18000 gives 16 + 0x8000 / 0x8000 = 17.
  return kSmallSectors + int((address - kLargeStart) / kLargeSize);
}

bool IspMemory::inFlash(uint32_t address, uint32_t count) const {
  return within(address, count, 0, kFlashSize);
}

bool IspMemory::inRam(uint32_t address, uint32_t count) const {
  return within(address, count, kLocalRam, kRamSize) || within(address, count, kAhbRam, kRamSize);
}

uint8_t* IspMemory::at(uint32_t address, uint32_t count) {
  if (inFlash(address, count)) return flash_.data() + address;
  if (within(address, count, kLocalRam, kRamSize)) return localRam_.data() + (address - kLocalRam);
  if (within(address, count, kAhbRam, kRamSize)) return ahbRam_.data() + (address - kAhbRam);
  return nullptr;
}

void IspMemory::erase(int first, int last) {
  // Expects valid sectors with first <= last; IspRom checks both before calling.
  const uint32_t end = sectorStart(last) + sectorSize(last);
  for (uint32_t a = sectorStart(first); a < end; ++a) flash_[a] = 0xFF;
}

void IspMemory::program(uint32_t address, const uint8_t* data, uint32_t count) {
  // ANDs into flash: programming 0x3C over 0xF0 leaves 0x30, so only an erase restores 1 bits.
  for (uint32_t i = 0; i < count; ++i) flash_[address + i] &= data[i];
}

bool IspMemory::firstUnerased(int first, int last, uint32_t& address) const {
  const uint32_t end = sectorStart(last) + sectorSize(last);
  for (uint32_t a = sectorStart(first); a < end; ++a) {
    if (flash_[a] != 0xFF) {
      address = a;
      return true;
    }
  }
  return false;
}

}  // namespace lpcisprom
