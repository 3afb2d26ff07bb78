#include "LoaderReply.h"

namespace loader_reply {

namespace {

constexpr uint8_t kStatus = 2;     // the byte after 0x5F and the sub-command
constexpr uint8_t kInitBytes = 6;  // 0x5F 0x00 and a 4-byte load base
constexpr uint8_t kPrepareBytes = 5;
constexpr uint8_t kSumBytes = 7;

// The big-endian value of `count` bytes at `at`, those past the reply's end read as 0.
uint32_t _value(const uint8_t* reply, uint8_t length, uint8_t at, uint8_t count) {
  uint32_t value = 0;
  for (uint8_t i = 0; i < count; ++i) value = value << 8 | (at + i < length ? reply[at + i] : 0);
  return value;
}

}  // namespace

bool Init(const uint8_t* reply, uint8_t length, uint32_t& base) {
  if (length < kInitBytes) return false;
  base = _value(reply, length, kStatus, 4);
  return true;
}

Prepared ReadPrepare(const uint8_t* reply, uint8_t length) {
  Prepared prepared;
  prepared.accepted = length > kStatus && reply[kStatus] == 0;
  if (length >= kPrepareBytes) prepared.blockSize = uint16_t(_value(reply, length, kStatus + 1, 2));
  return prepared;
}

uint8_t DataCount(const uint8_t* reply, uint8_t length) {
  return length > kStatus ? reply[kStatus] : 0;
}

Sum ReadSum(const uint8_t* reply, uint8_t length, uint32_t hostSum) {
  Sum sum;
  sum.status = uint8_t(_value(reply, length, kStatus, 1));
  sum.moduleSum = _value(reply, length, kStatus + 1, 4);
  sum.accepted = length >= kSumBytes && sum.status == 0 && sum.moduleSum == hostSum;
  return sum;
}

bool WriteAccepted(const uint8_t* reply, uint8_t length) {
  return length > kStatus && reply[kStatus] == 0;
}

}  // namespace loader_reply
