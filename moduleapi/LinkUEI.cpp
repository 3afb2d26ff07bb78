#include <cstring>

#include "Link.h"
#include "LinkImpl.h"
#include "UEIReply.h"
#include "aPacket.h"
#include "aUEI.h"

namespace Halvik {
namespace Zepric {

namespace {
bool sUEIDrainFilter(const aPacket* packet, const void* reference) {
  return ueiIsReplyTo(packet, *static_cast<const uei*>(reference));
}

// Accepts the reply a UEI record expects and writes what it carries into the record.
bool sUEIFilter(const aPacket* packet, const void* reference) {
  return ueiTakeReply(packet, *const_cast<uei*>(static_cast<const uei*>(reference)));
}

// Appends the record's value, most significant byte first; answers its byte count or -1
// for a type that has no wire form.
int sStoreValue(const uei& record, uint8_t* out) {
  switch (record.type) {
    case ueiTypeNone: return 0;
    case ueiTypeByte: out[0] = record.v.byteVal; return 1;
    case ueiTypeShort: aUEI_StoreShort(out, record.v.shortVal); return 2;
    case ueiTypeInt: aUEI_StoreInt(out, record.v.intVal); return 4;
  }
  return -1;
}
}  // namespace

// The request's payload; answers its length.
static uint8_t sUEIPayload(const uei& record, const uint8_t* subindex,
                           uint8_t payload[aPACKET_MAX_DATA]) {
  uint8_t length = 0;
  payload[length++] = record.command;
  payload[length++] = record.option;
  payload[length++] = record.specifier;
  if (subindex) payload[length++] = *subindex;
  int valueBytes = sStoreValue(record, payload + length);
  // A record of an unknown type goes out as an empty packet, which the module ignores.
  return valueBytes < 0 ? 0 : static_cast<uint8_t>(length + valueBytes);
}

aErr Link::sendUEI(const uei& record) { return sendUEIRequest(record, nullptr); }

aErr Link::sendUEI(const uei& record, uint8_t subindex) {
  return sendUEIRequest(record, &subindex);
}

// Reads and writes of a value can both be carried out twice.
aErr Link::sendUEIRequest(const uei& record, const uint8_t* subindex) {
  aErr err = checkTarget(record.module);
  if (err != aErrNone) return err;
  uint8_t payload[aPACKET_MAX_DATA];
  return sendRequest(record.module, sUEIPayload(record, subindex, payload), payload,
                     REQUEST_REPEATABLE);
}

aErr Link::receiveUEI(uint8_t module, uint8_t command, uint8_t option, uint8_t specifier,
                      uei* record) {
  return receiveUEI(module, command, option, specifier, record, sUEIFilter);
}

aErr Link::receiveUEI(uint8_t module, uint8_t, uint8_t, uint8_t, uei* record,
                      aPacketFilter filter) {
  aErr err = checkTarget(module);
  if (err != aErrNone) return err;
  if (!record || !filter) return aErrParam;
  aPacket* reply = nullptr;
  err = awaitPacket(filter, record, kReplyTimeoutMS, &reply);
  if (reply) aPacket_Destroy(&reply);
  return err;
}

aErr Link::dropMatchingUEIPackets(uint8_t module, uint8_t command, uint8_t option,
                                  uint8_t specifier) {
  aErr err = checkTarget(module);
  if (err != aErrNone) return err;
  uei record;
  record.module = module;
  record.command = command;
  record.option = option;
  record.specifier = specifier;
  aLink_DrainPackets(m_impl->id, sUEIDrainFilter, &record);
  return aErrNone;
}

}  // namespace Zepric
}  // namespace Halvik
