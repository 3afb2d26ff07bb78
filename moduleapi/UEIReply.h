#pragma once

#include "aPacket.h"
#include "uei.h"

namespace Halvik {
namespace Zepric {

// Reading a module's answer to a UEI request. The packet comes from the module, so any
// length and content must be taken safely.

// True when the packet answers the record's module, command, option and index.
bool ueiIsReplyTo(const aPacket* packet, const uei& record);

// When the packet answers the record, writes what it carries into the record (the error
// specifier and code for an error reply, else the value and its type) and answers true.
bool ueiTakeReply(const aPacket* packet, uei& record);

}  // namespace Zepric
}  // namespace Halvik
