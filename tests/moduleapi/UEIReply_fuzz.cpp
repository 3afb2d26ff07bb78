// Takes arbitrary bytes as a module's answer to a UEI request: the first four bytes are the
// request (module, command, option, index), the rest the reply packet as it came off the
// link (address, length, payload; the length is cut to what a packet can hold). Checks that
// only the matching reply is taken and that the value read is the one the packet carries.
#include <cstdint>
#include <cstdlib>

#include "UEIReply.h"
#include "aUEI.h"

using namespace Halvik::Zepric;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  uei record;
  record.module = data[0];
  record.command = data[1];
  record.option = data[2];
  record.specifier = data[3] & ueiSPECIFIER_INDEX_MASK;
  record.type = ueiTypeNone;
  const uint8_t address = data[4];
  size_t length = data[5];
  if (length > size - 6) length = size - 6;
  if (length > aPACKET_MAX_DATA) length = aPACKET_MAX_DATA;
  aPacket* packet = aPacket_CreateWithData(address, static_cast<uint8_t>(length), data + 6);
  if (packet == nullptr) return 0;

  const uei asked = record;
  const bool matches = ueiIsReplyTo(packet, record);
  const bool taken = ueiTakeReply(packet, record);
  if (taken != matches) abort();
  if (!taken) {
    if (record.type != asked.type || record.specifier != asked.specifier) abort();
  } else if (record.isError()) {
    if (record.type != ueiTypeByte) abort();
  } else if (length == 7 && record.v.intVal != aUEI_RetrieveInt(packet->data + 3)) {
    abort();
  } else if (length == 5 && record.v.shortVal != aUEI_RetrieveShort(packet->data + 3)) {
    abort();
  }
  aPacket_Destroy(&packet);

  uint32_t words[7] = {};
  const size_t count = (size - 6) / 4 < 7 ? (size - 6) / 4 : 7;
  for (size_t i = 0; i < count; ++i) words[i] = aUEI_RetrieveInt(data + 6 + 4 * i);
  aUEI_ModifyIntBuffer(words, count);
  return 0;
}
