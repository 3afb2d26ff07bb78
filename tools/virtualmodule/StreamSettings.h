#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "ErrorCode.h"

namespace virtualmodule {

// One option value the module can stream once the host enables it.
struct StreamedValue {
  uint8_t command = 0;
  uint8_t option = 0;
  uint8_t index = 0;
  uint8_t type = 1;      // 1 to 3: 8, 16, 32-bit; 5 to 7 the same with a subindex; 4 bytes
  uint8_t subindex = 0;  // types 5 to 7
  uint32_t value = 0;    // of the first sample; each round adds step
  uint32_t step = 1;
  int lengthChange = 0;   // bytes added before (or value bytes cut from) the closing 0
  size_t byteCount = 48;  // type 4: the length of the value, over 24 bytes so that every
                          // packet ends with a sequence byte other than 0
};

// What a module streams and how fast. Rounds send one packet (or, for bytes values, one set
// of packets) of every value that an enabled stream covers, in the order of `values`.
struct StreamSettings {
  std::vector<StreamedValue> values;
  unsigned roundsPerSecond = 0;  // 0: only bursts
  unsigned burst = 0;            // rounds to send at once, on the next tick
  // Enable requests for these streams get this error; keyed by command, option and index as
  // in the low 24 bits of a stream key.
  std::map<uint32_t, ErrorCode> refusals;
  bool controlUnanswered = false;  // stream control requests are carried out, but not answered
  uint64_t timestamp = 1000;       // of the next round; counts up by one per round
};

}  // namespace virtualmodule
