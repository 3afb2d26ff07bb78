/*
 * Models a sparse 32-bit address space of five fixed regions, keeping written bytes in 4096-byte
 * pages that are created on first write and held in an ordered map. Every access first goes
 * through covers, which requires the whole range to lie inside one region. Reads of pages never
 * written yield 0, and forEachLine walks the stored pages in address order, reporting only lines
 * that hold a nonzero byte.
 */
#include "RomMemory.h"

#include <algorithm>

namespace imxsdprom {

namespace {

struct Region {
  uint32_t start;
  uint32_t size;
  RomMemory::Kind kind;
};

const Region kRegions[] = {
    {0x00000000, 128 * 1024, RomMemory::Kind::Ram},        // ITCM
    {0x20000000, 128 * 1024, RomMemory::Kind::Ram},        // DTCM
    {0x20200000, 256 * 1024, RomMemory::Kind::Ram},        // OCRAM
    {0x40000000, 0x02000000, RomMemory::Kind::Registers},  // peripherals
    {0x80000000, 32 * 1024 * 1024, RomMemory::Kind::Ram},  // board SDRAM
};

}  // namespace

bool RomMemory::covers(uint32_t address, size_t count, Kind* kind) const {
  for (const Region& region : kRegions) {
    // The end is computed in 64 bits so a range near the top cannot wrap: 0xFFFFFFFF with count 2
    // gives end 0x100000001 and fails. A range straddling a region edge also fails, e.g.
    // 0x2001FFFE with count 4 ends past 0x20020000.
    uint64_t begin = address, end = uint64_t(address) + count;
    if (begin >= region.start && end <= uint64_t(region.start) + region.size) {
      if (kind) *kind = region.kind;
      return true;
    }
  }
  return false;
}

bool RomMemory::write(uint32_t address, const uint8_t* bytes, size_t count) {
  if (!covers(address, count)) return false;
  for (size_t done = 0; done < count;) {
    uint32_t at = address + static_cast<uint32_t>(done);
    uint32_t base = at - at % kPageBytes;
    Page& page = pages_[base];
    if (page.empty()) page.assign(kPageBytes, 0);
    // Splits the copy at page boundaries: 4 bytes at 0x20000FFE put 2 bytes into page 0x20000000
    // and 2 into page 0x20001000.
    size_t n = std::min<size_t>(count - done, kPageBytes - (at - base));
    std::copy(bytes + done, bytes + done + n, page.begin() + (at - base));
    done += n;
  }
  return true;
}

bool RomMemory::writeWord(uint32_t address, uint32_t value, int width) {
  uint8_t bytes[4];
  for (int i = 0; i < width && i < 4; i++) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return width >= 1 && width <= 4 && write(address, bytes, static_cast<size_t>(width));
}

bool RomMemory::read(uint32_t address, uint8_t* out, size_t count) const {
  if (!covers(address, count)) return false;
  for (size_t i = 0; i < count; i++) {
    uint32_t at = address + static_cast<uint32_t>(i);
    auto page = pages_.find(at - at % kPageBytes);
    out[i] = page == pages_.end() ? 0 : page->second[at % kPageBytes];
  }
  return true;
}

std::vector<uint8_t> RomMemory::read(uint32_t address, size_t count) const {
  std::vector<uint8_t> bytes(count, 0);
  if (!read(address, bytes.data(), count)) bytes.clear();
  return bytes;
}

uint32_t RomMemory::readWord(uint32_t address) const {
  uint8_t bytes[4] = {};
  // A failed read leaves the zero-initialised bytes in place, so an uncovered address reads as 0.
  read(address, bytes, 4);
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

void RomMemory::forEachLine(
    const std::function<void(uint32_t address, const uint8_t* bytes)>& visit) const {
  for (const auto& [base, page] : pages_) {
    for (uint32_t offset = 0; offset < kPageBytes; offset += kLineBytes) {
      const uint8_t* line = page.data() + offset;
      if (std::any_of(line, line + kLineBytes, [](uint8_t b) { return b != 0; }))
        visit(base + offset, line);
    }
  }
}

}  // namespace imxsdprom
