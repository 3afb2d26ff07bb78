#include "UEIReply.h"

#include "aError.h"
#include "aUEI.h"

namespace Halvik {
namespace Zepric {

namespace {
constexpr uint8_t kReplyHeader = 3;  // command, option, specifier
}  // namespace

bool ueiIsReplyTo(const aPacket* packet, const uei& record) {
  return packet->address == record.module && packet->length >= kReplyHeader &&
         packet->data[0] == record.command && packet->data[1] == record.option &&
         (packet->data[2] & ueiSPECIFIER_INDEX_MASK) == record.specifier;
}

bool ueiTakeReply(const aPacket* packet, uei& record) {
  if (!ueiIsReplyTo(packet, record)) return false;

  if (packet->data[2] & ueiSPECIFIER_ERROR) {
    record.specifier = packet->data[2];
    // An error reply without its code byte still has to read as a failure.
    record.set8(packet->length > kReplyHeader ? packet->data[3] : uint8_t{aErrUnknown});
    return true;
  }
  const uint8_t* value = packet->data + kReplyHeader;
  switch (packet->length) {
    case 3: record.type = ueiTypeNone; break;
    case 4: record.set8(value[0]); break;
    case 5: record.set16(aUEI_RetrieveShort(value)); break;
    case 7: record.set32(aUEI_RetrieveInt(value)); break;
    default: break;  // taken as the reply, but its value can't be told
  }
  return true;
}

}  // namespace Zepric
}  // namespace Halvik
