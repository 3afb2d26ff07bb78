#include "ModuleReply.h"

#include <cstring>

namespace Halvik {
namespace Zepric {

bool rawReplyMatches(const aPacket* packet, uint8_t module, const uint8_t* leading, uint8_t count) {
  // From the module asked, as UEI replies are: behind a router another module may answer a
  // command of its own with the same leading bytes.
  return packet->address == module && packet->length >= count &&
         (count == 0 || std::memcmp(packet->data, leading, count) == 0);
}

aErr queryAnswer(const uint8_t* reply, uint8_t length, const uint8_t* request, uint8_t echoed,
                 uint8_t replyLength, uint8_t* answer) {
  // A reply too short for the command byte, the echo and the answer can't be one.
  if (length != replyLength || length < echoed + 2u) return aErrUnknown;
  if (echoed > 0 && std::memcmp(reply + 1, request, echoed) != 0) return aErrUnknown;
  *answer = reply[length - 1];
  return aErrNone;
}

bool echoMatches(const uint8_t* reply, uint8_t length, const uint8_t* sent, uint8_t count) {
  return length == count + 1u && (count == 0 || std::memcmp(reply + 1, sent, count) == 0);
}

}  // namespace Zepric
}  // namespace Halvik
