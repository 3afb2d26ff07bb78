#pragma once

#include <cstdint>

#include "aError.h"
#include "aPacket.h"

namespace Halvik {
namespace Zepric {

// What a module's replies to raw requests and module queries say, apart from how they arrive:
// each reader takes only the reply's own bytes, whatever a module (or another module behind
// the same router) sends.

// Whether a packet answers a raw request to `module`: from that module, and beginning with
// the `count` bytes the reply is known by.
bool rawReplyMatches(const aPacket* packet, uint8_t module, const uint8_t* leading, uint8_t count);

// A module query's reply (the command byte, then the request echoed, then the answer): its
// last byte when it is exactly `replyLength` long and echoes the request's first `echoed`
// bytes; aErrUnknown when it is no answer to this question.
aErr queryAnswer(const uint8_t* reply, uint8_t length, const uint8_t* request, uint8_t echoed,
                 uint8_t replyLength, uint8_t* answer);

// Whether a debug reply (the command byte, then the bytes sent) carries back exactly them.
bool echoMatches(const uint8_t* reply, uint8_t length, const uint8_t* sent, uint8_t count);

}  // namespace Zepric
}  // namespace Halvik
