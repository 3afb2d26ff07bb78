#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A fuzz target's input read front to back by the fake peer it drives: single bytes for its
// choices, chunks for what it answers. Past the end it hands out zeros and empty chunks, so a
// conversation always runs out.
struct FuzzInput {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool empty() const { return at >= size; }
  uint8_t next() { return empty() ? 0 : data[at++]; }
  // A length byte, then that many bytes (fewer where the input ends).
  std::vector<uint8_t> chunk() {
    std::vector<uint8_t> bytes;
    size_t count = next();
    while (count-- > 0 && !empty()) bytes.push_back(next());
    return bytes;
  }
};
