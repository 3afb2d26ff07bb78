// Takes arbitrary bytes as a module loader's reply to each request of an update: the first
// four bytes are the sum the host expects, the rest (up to a packet's 28 bytes) the reply's
// data, handed over in a buffer of exactly its length so that any read past the reply is
// caught. Each reader must take only what a whole reply of its kind says: a status other than
// 0, a missing field or a wrong sum is never an acceptance.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "LoaderReply.h"

namespace {

uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[at + i];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t hostSum = BigEndian(std::vector<uint8_t>(data, data + 4), 0, 4);
  size_t length = size - 4;
  if (length > 28) length = 28;
  const std::vector<uint8_t> reply(data + 4, data + 4 + length);
  const uint8_t* bytes = reply.empty() ? nullptr : reply.data();
  const uint8_t count = uint8_t(length);
  const bool hasStatus = length >= 3;
  const bool statusZero = hasStatus && reply[2] == 0;

  uint32_t base = 0;
  if (loader_reply::Init(bytes, count, base) != (length >= 6)) abort();
  if (length >= 6 && base != BigEndian(reply, 2, 4)) abort();

  const loader_reply::Prepared prepared = loader_reply::ReadPrepare(bytes, count);
  if (prepared.accepted != statusZero) abort();
  if (prepared.blockSize != (length >= 5 ? BigEndian(reply, 3, 2) : 0)) abort();

  if (loader_reply::DataCount(bytes, count) != (hasStatus ? reply[2] : 0)) abort();

  const loader_reply::Sum sum = loader_reply::ReadSum(bytes, count, hostSum);
  const bool whole = length >= 7;
  if (sum.accepted != (whole && statusZero && BigEndian(reply, 3, 4) == hostSum)) abort();
  if (whole && (sum.status != reply[2] || sum.moduleSum != BigEndian(reply, 3, 4))) abort();

  if (loader_reply::WriteAccepted(bytes, count) != statusZero) abort();
  return 0;
}
