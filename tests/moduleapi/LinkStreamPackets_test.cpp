// Stream keys, wildcard masks and the recognition and parsing of stream packets, from bytes
// written out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Link.h"
#include "LocklessQueue_SPSC.h"

using Halvik::Zepric::Link;
using Halvik::Zepric::LocklessQueue_SPSC;
using Bytes = std::vector<uint8_t>;

namespace {

// Eight timestamp bytes, most significant first: read in that order they give kStampValue, which
// every parsed sample below must report.
const Bytes kStamp = {0x00, 0x00, 0x01, 0x02, 0x80, 0x00, 0x00, 0x05};
constexpr uint64_t kStampValue = 0x0000010280000005ull;

// Command 3, option 12, streamed index 2, the type byte, then the rest.
Bytes samplePayload(uint8_t type, const Bytes& afterType) {
  // The third byte 0x42 is 0x40 with index 2 in its low bits, and the "no streamed bit" case
  // clears the 0x40. After the type byte a sample holds a subindex byte only for types 5 to 7,
  // then the timestamp, the value most significant byte first, and one trailing byte.
  Bytes payload = {0x03, 0x0C, 0x42, type};
  payload.insert(payload.end(), afterType.begin(), afterType.end());
  return payload;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Returns the packet by value, addressed to module 6, and destroys the heap copy at once, so no
// case has anything to free. The payloads here stay within a packet's data size.
aPacket packetOf(const Bytes& payload) {
  aPacket* made = aPacket_CreateWithData(6, uint8_t(payload.size()), payload.data());
  aPacket packet = *made;
  aPacket_Destroy(&made);
  return packet;
}

}  // namespace

// The expected key puts subindex 0x81 in bits 32 to 39, then module 6, command 3, option 12 (0x0C)
// and index 2 down to bit 0. Element numbers outside 0 to 4, such as 5 and -1, read as 0.
TEST(StreamKey, FieldsSitWhereTheLayoutPutsThem) {
  const uint64_t key = Link::createStreamKey(6, 3, 12, 2, 0x81);
  EXPECT_EQ(key, 0x810603'0C02ull);
  const struct {
    int element;
    uint8_t value;
  } fields[] = {{Link::STREAM_KEY_MODULE_ADDRESS, 6},
                {Link::STREAM_KEY_CMD, 3},
                {Link::STREAM_KEY_OPTION, 12},
                {Link::STREAM_KEY_INDEX, 2},
                {Link::STREAM_KEY_SUBINDEX, 0x81},
                {5, 0},
                {-1, 0}};
  for (const auto& field : fields)
    EXPECT_EQ(Link::getStreamKeyElement(key, field.element), field.value) << field.element;
  EXPECT_EQ(Link::createStreamKey(254, 255, 255, 255, 255), 0xFFFEFF'FFFFull);
}

// Bit 0 of the pattern selects the index byte, bit 1 the option, bit 2 the command and bit 3 the
// subindex, so pattern 5 gives 0xFF00FF. Patterns outside 0 to 14 give 0, and no pattern covers
// the module byte.
TEST(StreamKey, GenericMasksCoverTheFieldsOfTheirBitPattern) {
  const uint64_t expected[] = {0xFF,         0xFF00,       0xFFFF,       0xFF0000,
                               0xFF00FF,     0xFFFF00,     0xFFFFFF,     0xFF00000000,
                               0xFF000000FF, 0xFF0000FF00, 0xFF0000FFFF, 0xFF00FF0000,
                               0xFF00FF00FF, 0xFF00FFFF00, 0xFF00FFFFFF};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(Link::_getGenericStreamKeyMask(i), expected[i]) << i;
  EXPECT_EQ(Link::_getGenericStreamKeyMask(-1), 0u);
  EXPECT_EQ(Link::_getGenericStreamKeyMask(15), 0u);
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(Link::_getGenericStreamKeyMask(i) & 0xFF000000ull, 0u)
        << "the module is never a wildcard";
}

TEST(StreamKey, TimestampSplitsIntoItsHalves) {
  uint32_t high = 0, low = 0;
  Link::getTimestampParts(0x0123456789ABCDEFull, &high, &low);
  EXPECT_EQ(high, 0x01234567u);
  EXPECT_EQ(low, 0x89ABCDEFu);
  // A null pointer for one half is allowed, and only the other half is written.
  Link::getTimestampParts(5, nullptr, &low);
  EXPECT_EQ(low, 5u);
}

TEST(StreamPacket, RecognisesSamplesOfEveryTypeAndParsesThem) {
  const struct Case {
    const char* what;
    Bytes payload;
    Link::STREAM_PACKET type;
    uint32_t value;
    uint8_t subindex;
  } cases[] = {
      {"8-bit", samplePayload(1, join({kStamp, {0xAB, 0}})), Link::STREAM_PACKET_U8, 0xAB, 0},
      {"16-bit", samplePayload(2, join({kStamp, {0xAB, 0xCD, 0}})), Link::STREAM_PACKET_U16, 0xABCD,
       0},
      {"32-bit", samplePayload(3, join({kStamp, {0xFE, 0xDC, 0xBA, 0x98, 0}})),
       Link::STREAM_PACKET_U32, 0xFEDCBA98, 0},
      {"8-bit with subindex", samplePayload(5, join({{7}, kStamp, {0x12, 0}})),
       Link::STREAM_PACKET_SUBINDEX_U8, 0x12, 7},
      {"16-bit with subindex", samplePayload(6, join({{9}, kStamp, {0x12, 0x34, 0}})),
       Link::STREAM_PACKET_SUBINDEX_U16, 0x1234, 9},
      {"32-bit with subindex", samplePayload(7, join({{31}, kStamp, {1, 2, 3, 4, 0}})),
       Link::STREAM_PACKET_SUBINDEX_U32, 0x01020304, 31},
  };
  for (const Case& c : cases) {
    const aPacket packet = packetOf(c.payload);
    Link::STREAM_PACKET type = Link::STREAM_PACKET_UNKNOWN;
    EXPECT_TRUE(Link::isStreamPacket(&packet)) << c.what;
    EXPECT_TRUE(Link::isStreamSample(&packet)) << c.what;
    EXPECT_EQ(Link::getStreamPacketType(&packet, &type), aErrNone) << c.what;
    EXPECT_EQ(type, c.type) << c.what;
    // This relies on the enum order: every subindex type sits at or after
    // STREAM_PACKET_SUBINDEX_U8.
    EXPECT_EQ(Link::isSubindexType(type), c.type >= Link::STREAM_PACKET_SUBINDEX_U8) << c.what;
    uint64_t timestamp = 0;
    uint32_t value = 0;
    // 0xEE is not an expected subindex, so the check fails if the value is left unwritten; types
    // without a subindex must write 0.
    uint8_t subindex = 0xEE;
    EXPECT_EQ(Link::getStreamSample(&packet, &timestamp, &value, &subindex), aErrNone) << c.what;
    EXPECT_EQ(timestamp, kStampValue) << c.what;
    EXPECT_EQ(value, c.value) << c.what;
    EXPECT_EQ(subindex, c.subindex) << c.what;
  }
}

// The cases above "type 0" are stream packets that are not samples: a wrong length gives
// aErrPacket and a bytes value gives aErrSize. The rest change one header byte or are too short,
// and are not stream packets.
TEST(StreamPacket, TellsStreamPacketsThatAreNoSamplesFromOtherPackets) {
  const Bytes goodByte = samplePayload(1, join({kStamp, {0xAB, 0}}));
  auto with = [&](size_t at, uint8_t byte) {
    Bytes changed = goodByte;
    changed[at] = byte;
    return changed;
  };
  const struct Case {
    const char* what;
    Bytes payload;
    bool streamPacket;
    aErr sample;  // what getStreamSample answers
  } cases[] = {
      {"8-bit sample one byte too long", samplePayload(1, join({kStamp, {0xAB, 0xCD, 0}})), true,
       aErrPacket},
      {"32-bit sample one byte short", samplePayload(3, join({kStamp, {1, 2, 3, 0}})), true,
       aErrPacket},
      {"subindex sample without its subindex", samplePayload(5, join({kStamp, {0x12, 0}})), true,
       aErrPacket},
      {"bytes value: ends with a sequence byte",
       {0x03, 0x0C, 0x42, 'a', 'b', 'c', 0x81},
       true,
       aErrSize},
      {"bytes type that ends with 0", samplePayload(4, join({kStamp, {0xAB, 0}})), true, aErrSize},
      {"type 0", with(3, 0), false, aErrPacket},
      {"type 8", with(3, 8), false, aErrPacket},
      {"command 8", with(0, 8), false, aErrPacket},
      {"read option bit", with(1, 0x4C), false, aErrPacket},
      {"write reply option", with(1, 0xCC), false, aErrPacket},
      {"no streamed bit", with(2, 0x02), false, aErrPacket},
      {"four bytes only", {0x03, 0x0C, 0x42, 0x00}, false, aErrPacket},
      {"plain UEI reply", {0x03, 0x08, 0x00, 0x13}, false, aErrPacket},
  };
  for (const Case& c : cases) {
    const aPacket packet = packetOf(c.payload);
    EXPECT_EQ(Link::isStreamPacket(&packet), c.streamPacket) << c.what;
    EXPECT_FALSE(Link::isStreamSample(&packet)) << c.what;
    // Preset so that the check below shows a failed parse writes no value; null timestamp and
    // subindex pointers are accepted.
    uint32_t value = 0x5A5A;
    EXPECT_EQ(Link::getStreamSample(&packet, nullptr, &value, nullptr), c.sample) << c.what;
    EXPECT_EQ(value, 0x5A5Au) << c.what << ": nothing stored";
  }
  EXPECT_FALSE(Link::isStreamPacket(nullptr));
}

// A queue of four slots holds three items, because one slot stays free. Each round pops the oldest
// item and pushes one, so round r pops r + 1 and the queue is full again after every push.
TEST(StreamQueue, KeepsOneSlotFreeAndHandsItemsOutInOrder) {
  LocklessQueue_SPSC<int> queue(4);
  EXPECT_TRUE(queue.empty());
  int item = 0;
  EXPECT_FALSE(queue.pop(&item));
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(queue.push(i)) << i;
  EXPECT_FALSE(queue.push(4)) << "the fourth of four slots stays free";
  for (int round = 0; round < 10; ++round) {  // round the ring a few times
    ASSERT_TRUE(queue.pop(&item));
    EXPECT_EQ(item, round + 1);
    EXPECT_TRUE(queue.push(round + 4));
    EXPECT_FALSE(queue.push(-1));
  }
}
