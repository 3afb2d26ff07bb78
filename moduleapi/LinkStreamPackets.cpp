/*
 * Packs subscription keys into 64-bit integers and reads stream packets. Each field of a key gets
 * its own byte: the shift table is indexed by STREAM_KEY element, and the subindex sits above bit
 * 32. getStreamPacketType decides whether a packet is a stream packet and, if it is a sample, its
 * value width. getStreamSample adds an exact length check and extracts the subindex, timestamp and
 * value. The generic masks widen an exact key so that matching wildcard subscriptions can be
 * looked up.
 */
#include "Link.h"
#include "aUEI.h"
#include "uei.h"

namespace Halvik {
namespace Zepric {

namespace {
// Example: module 2, command 5, option 0, index 1 and subindex 3 give the key 0x3_0205_0001.
constexpr int kKeyShift[] = {24, 16, 8, 0, 32};  // by STREAM_KEY element
// These are the nonzero combinations of the four fields a mask can wildcard (2^4 - 1); the module
// address is never one of them.
constexpr int kGenericMasks = 15;
// Mask bits name the fields in this order: index, option, command, subindex.
constexpr Link::STREAM_KEY kMaskFields[] = {Link::STREAM_KEY_INDEX, Link::STREAM_KEY_OPTION,
                                            Link::STREAM_KEY_CMD, Link::STREAM_KEY_SUBINDEX};

constexpr uint8_t kSampleHeader = 4;  // command, option, specifier, type
constexpr uint8_t kTimestampBytes = 8;
constexpr uint8_t kCommandNeverStreamed = 8;

// The value's byte width. Bytes packets and any other type get 0, so they contribute no value
// bytes.
uint8_t sValueBytes(Link::STREAM_PACKET type) {
  switch (type) {
    case Link::STREAM_PACKET_U8:
    case Link::STREAM_PACKET_SUBINDEX_U8: return 1;
    case Link::STREAM_PACKET_U16:
    case Link::STREAM_PACKET_SUBINDEX_U16: return 2;
    case Link::STREAM_PACKET_U32:
    case Link::STREAM_PACKET_SUBINDEX_U32: return 4;
    default: return 0;
  }
}

// Header, optional subindex, timestamp, value and the closing 0.
uint8_t sSampleLength(Link::STREAM_PACKET type) {
  // Example: SUBINDEX_U16 gives 4 + 1 + 8 + 2 + 1 = 16 bytes, and U8 gives 4 + 0 + 8 + 1 + 1 = 14.
  return kSampleHeader + (Link::isSubindexType(type) ? 1 : 0) + kTimestampBytes +
         sValueBytes(type) + 1;
}
}  // namespace

uint64_t Link::createStreamKey(uint8_t module, uint8_t command, uint8_t option, uint8_t index,
                               uint8_t subindex) {
  // The fields occupy separate bytes, so OR-ing them loses nothing. requestStream sends only the
  // low 32 bits, so the subindex byte stays local.
  return uint64_t{subindex} << kKeyShift[STREAM_KEY_SUBINDEX] |
         uint64_t{module} << kKeyShift[STREAM_KEY_MODULE_ADDRESS] |
         uint64_t{command} << kKeyShift[STREAM_KEY_CMD] |
         uint64_t{option} << kKeyShift[STREAM_KEY_OPTION] |
         uint64_t{index} << kKeyShift[STREAM_KEY_INDEX];
}

uint8_t Link::getStreamKeyElement(uint64_t key, int element) {
  // An out-of-range element answers 0 instead of indexing past the shift table.
  if (element < STREAM_KEY_MODULE_ADDRESS || element > STREAM_KEY_SUBINDEX) return 0;
  return static_cast<uint8_t>(key >> kKeyShift[element]);
}

uint64_t Link::_getGenericStreamKeyMask(int i) {
  if (i < 0 || i >= kGenericMasks) return 0;
  uint64_t mask = 0;
  // Field k becomes the wildcard when bit k of i+1 is set. For example, i=0 wildcards only the
  // index, i=4 (i+1=5) wildcards index and command, and i=14 wildcards all four fields.
  for (int bit = 0; bit < 4; ++bit)
    if ((i + 1) & (1 << bit)) mask |= uint64_t{STREAM_WILDCARD} << kKeyShift[kMaskFields[bit]];
  return mask;
}

void Link::getTimestampParts(uint64_t timestamp, uint32_t* high, uint32_t* low) {
  if (high) *high = static_cast<uint32_t>(timestamp >> 32);
  if (low) *low = static_cast<uint32_t>(timestamp);
}

aErr Link::getStreamPacketType(const aPacket* packet, STREAM_PACKET* type) {
  // The packet needs at least one byte past the 4-byte header, because the last byte decides
  // between a sample and a bytes packet.
  if (!aVALIDPACKET(packet) || packet->length <= kSampleHeader) return aErrPacket;
  const uint8_t* payload = packet->data;
  if (payload[0] == kCommandNeverStreamed || payload[1] >= ueiOPTION_GET ||
      !(payload[2] & ueiSPECIFIER_STREAM))
    return aErrPacket;
  STREAM_PACKET found = STREAM_PACKET_BYTES;
  // A bytes value ends every packet with its sequence byte; only a sample ends with 0.
  if (payload[packet->length - 1] == 0) {
    // The type byte must fall strictly above UNKNOWN and no higher than SUBINDEX_U32; anything
    // else is rejected rather than treated as bytes.
    if (payload[3] == STREAM_PACKET_UNKNOWN || payload[3] > STREAM_PACKET_SUBINDEX_U32)
      return aErrPacket;
    found = static_cast<STREAM_PACKET>(payload[3]);
  }
  if (type) *type = found;
  return aErrNone;
}

bool Link::isStreamPacket(const aPacket* packet) {
  return getStreamPacketType(packet, nullptr) == aErrNone;
}

bool Link::isSubindexType(STREAM_PACKET type) {
  return type >= STREAM_PACKET_SUBINDEX_U8 && type <= STREAM_PACKET_SUBINDEX_U32;
}

bool Link::isStreamSample(const aPacket* packet) {
  return getStreamSample(packet, nullptr, nullptr, nullptr) == aErrNone;
}

aErr Link::getStreamSample(const aPacket* packet, uint64_t* timestamp, uint32_t* value,
                           uint8_t* subindex) {
  STREAM_PACKET type = STREAM_PACKET_UNKNOWN;
  if (getStreamPacketType(packet, &type) != aErrNone) return aErrPacket;
  // A bytes packet is a valid stream packet but not a sample. It gets aErrSize so callers can tell
  // it apart from a malformed packet.
  if (type == STREAM_PACKET_BYTES) return aErrSize;
  // The length must match the declared type exactly. A U32 sample of 17 bytes passes, while 16 or
  // 18 bytes are rejected.
  if (packet->length != sSampleLength(type)) return aErrPacket;
  const uint8_t* field = packet->data + kSampleHeader;
  const uint8_t sub = isSubindexType(type) ? *field++ : 0;
  // The first four timestamp bytes form the high word and the next four the low word.
  const uint64_t stamp = uint64_t{aUEI_RetrieveInt(field)} << 32 | aUEI_RetrieveInt(field + 4);
  field += kTimestampBytes;
  uint32_t sample = 0;
  // The value is read most significant byte first; U16 bytes 0x12 0x34 give 0x1234.
  for (uint8_t i = 0; i < sValueBytes(type); ++i) sample = sample << 8 | field[i];
  if (timestamp) *timestamp = stamp;
  if (value) *value = sample;
  if (subindex) *subindex = sub;
  return aErrNone;
}

}  // namespace Zepric
}  // namespace Halvik
