// Takes arbitrary bytes as a packet from a streaming module (address, length, payload; the
// length cut to what a packet can hold) and reads it as the stream thread does: its kind, and
// for a sample its timestamp, value and subindex. A packet read as a sample must be exactly as
// long as its kind says, and its key must name what the packet names.
#include <cstdint>
#include <cstdlib>

#include "Link.h"

using Halvik::Zepric::Link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t length = data[1];
  if (length > size - 2) length = size - 2;
  if (length > aPACKET_MAX_DATA) length = aPACKET_MAX_DATA;
  aPacket* packet = aPacket_CreateWithData(data[0], static_cast<uint8_t>(length), data + 2);
  if (packet == nullptr) return 0;

  Link::STREAM_PACKET type = Link::STREAM_PACKET_UNKNOWN;
  const aErr kind = Link::getStreamPacketType(packet, &type);
  if ((kind == aErrNone) != Link::isStreamPacket(packet)) abort();
  uint64_t timestamp = 0;
  uint32_t value = 0;
  uint8_t subindex = 0xEE;
  const aErr sample = Link::getStreamSample(packet, &timestamp, &value, &subindex);
  if ((sample == aErrNone) != Link::isStreamSample(packet)) abort();
  if (sample == aErrNone) {
    if (kind != aErrNone || type == Link::STREAM_PACKET_BYTES) abort();
    if (!Link::isSubindexType(type) && subindex != 0) abort();
    const uint64_t key = Link::createStreamKey(packet->address, packet->data[0], packet->data[1],
                                               packet->data[2], subindex);
    if (Link::getStreamKeyElement(key, Link::STREAM_KEY_MODULE_ADDRESS) != packet->address) abort();
    uint32_t high = 0, low = 0;
    Link::getTimestampParts(timestamp, &high, &low);
    if ((uint64_t{high} << 32 | low) != timestamp) abort();
  } else if (sample == aErrSize && type != Link::STREAM_PACKET_BYTES) {
    abort();
  }
  aPacket_Destroy(&packet);
  return 0;
}
