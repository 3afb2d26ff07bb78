// Takes arbitrary bytes as a module's replies to the object API's raw requests: a packet off
// the link (address, length, payload, cut to what a packet holds) checked against a raw
// request to a module with its leading bytes; the same payload, in a buffer of exactly its
// length, as the reply to a module query and to a debug echo. A reply is taken only from the
// module asked and only when it is whole and echoes the request; nothing is read past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ModuleReply.h"
#include "aPacket.h"

using namespace Halvik::Zepric;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint8_t module = data[0];
  const uint8_t leadingCount = data[1] % 4;
  const uint8_t echoed = data[2] % 5;
  const uint8_t replyLength = data[3] % 8;
  const uint8_t* request = data + 4;  // four bytes: the question, or the leading bytes
  const uint8_t address = data[0] ^ (data[1] & 0x80);  // the sender: often the module asked
  size_t length = size - 8;
  if (length > aPACKET_MAX_DATA) length = aPACKET_MAX_DATA;
  const std::vector<uint8_t> reply(data + 8, data + 8 + length);
  const uint8_t* bytes = reply.empty() ? nullptr : reply.data();
  const uint8_t count = uint8_t(length);

  aPacket* packet = aPacket_CreateWithData(address, count, bytes);
  if (packet != nullptr) {
    const bool matches = rawReplyMatches(packet, module, request, leadingCount);
    const bool expected = address == module && length >= leadingCount &&
                          (leadingCount == 0 || std::memcmp(bytes, request, leadingCount) == 0);
    if (matches != expected) abort();
    aPacket_Destroy(&packet);
  }

  uint8_t answer = 0xA5;
  const aErr err = queryAnswer(bytes, count, request, echoed, replyLength, &answer);
  const bool whole = length == replyLength && length >= echoed + 2u &&
                     (echoed == 0 || std::memcmp(bytes + 1, request, echoed) == 0);
  if ((err == aErrNone) != whole) abort();
  if (err != aErrNone && (err != aErrUnknown || answer != 0xA5)) abort();
  if (whole && answer != reply[length - 1]) abort();

  const uint8_t sent = data[1] % 5;
  const bool echo = echoMatches(bytes, count, request, sent);
  if (echo != (length == sent + 1u && (sent == 0 || std::memcmp(bytes + 1, request, sent) == 0)))
    abort();
  return 0;
}
