// The module side of streaming, on raw wire bytes from a host written from the wire rules
// alone, with a clock the test moves by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "ModuleCore.h"
#include "ModuleNode.h"
#include "ScriptedHost.h"
#include "StreamEntity.h"

using namespace virtualmodule;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

namespace {

// A value on command 0x10 at index 1; tests change subindex, lengthChange, byteCount or index
// afterwards.
StreamedValue sValue(uint8_t option, uint8_t type, uint32_t value) {
  StreamedValue streamed;
  streamed.command = 0x10;
  streamed.option = option;
  streamed.index = 1;
  streamed.type = type;
  streamed.value = value;
  return streamed;
}

DeviceModel sDevice(std::vector<StreamedValue> values) {
  DeviceModel device;
  device.moduleAddress = device.routerAddress = 6;
  device.streams.values = std::move(values);
  // The key packs command 0x10, option 0x07 and index 0x01 into one number, matching the request
  // in the "refused stream" case below.
  device.streams.refusals[0x100701] = ErrorCode::InvalidOption;
  return device;
}

// Byte 1 counts the bytes after the first two (7 here), byte 5 names the module address 6, and
// 0x10, 0x05, 0x01 give command, option and index of the stream to enable.
const Bytes kEnableOptionFive = {0x06, 0x07, 0x5D, 0x81, 0x20, 0x06, 0x10, 0x05, 0x01};
const Bytes kIsStreaming = {0x06, 0x03, 0x5D, 0x41, 0x20};

}  // namespace

TEST(VirtualModuleStreamControl, EnablesDisablesAndTellsWhetherItStreams) {
  ModuleCore core(sDevice({}));
  ScriptedHost host(core);
  host.startLink();
  // Before any enable, the streaming query answers 0.
  EXPECT_EQ(host.ask(kIsStreaming), (Bytes{0x06, 0x04, 0x5D, 0x01, 0x00, 0x00}));
  EXPECT_EQ(host.ask(kEnableOptionFive), (Bytes{0x06, 0x03, 0x5D, 0xC1, 0x00}));
  EXPECT_EQ(host.ask(kIsStreaming), (Bytes{0x06, 0x04, 0x5D, 0x01, 0x00, 0x01}));
  // 0x82 in place of 0x81 disables the same stream, so the query drops back to 0.
  EXPECT_EQ(host.ask({0x06, 0x07, 0x5D, 0x82, 0x20, 0x06, 0x10, 0x05, 0x01}),
            (Bytes{0x06, 0x03, 0x5D, 0xC2, 0x00}));
  EXPECT_EQ(host.ask(kIsStreaming), (Bytes{0x06, 0x04, 0x5D, 0x01, 0x00, 0x00}));

  // Each failure reply is six bytes: byte 4 echoes the request's low five bits with 0x80 set, and
  // byte 5 carries the error code.
  const struct Case {
    const char* what;
    Bytes request;
    uint8_t error;
  } cases[] = {
      {"key of another module", {0x06, 0x07, 0x5D, 0x81, 0x20, 0x08, 0x10, 0x05, 0x01}, 2},
      {"value too short", {0x06, 0x06, 0x5D, 0x81, 0x20, 0x06, 0x10, 0x05}, 14},
      {"refused stream", {0x06, 0x07, 0x5D, 0x81, 0x20, 0x06, 0x10, 0x07, 0x01}, 29},
      {"unknown option", {0x06, 0x07, 0x5D, 0x83, 0x20, 0x06, 0x10, 0x05, 0x01}, 29},
      {"index 1", {0x06, 0x07, 0x5D, 0x81, 0x21, 0x06, 0x10, 0x05, 0x01}, 26},
  };
  for (const Case& c : cases) {
    const Bytes reply = host.ask(c.request);
    ASSERT_EQ(reply.size(), 6u) << c.what;
    EXPECT_EQ(reply[4], uint8_t(0x80 | (c.request[4] & 0x1F))) << c.what;
    EXPECT_EQ(reply[5], c.error) << c.what;
  }
  // None of the failed requests may leave a stream enabled.
  EXPECT_EQ(host.ask(kIsStreaming), (Bytes{0x06, 0x04, 0x5D, 0x01, 0x00, 0x00}));

  EXPECT_EQ(host.ask(kEnableOptionFive), (Bytes{0x06, 0x03, 0x5D, 0xC1, 0x00}));
  host.startLink();
  EXPECT_EQ(host.ask(kIsStreaming), (Bytes{0x06, 0x04, 0x5D, 0x01, 0x00, 0x00}))
      << "a host that starts the link afresh has no streams";
}

TEST(VirtualModuleStreamSamples, SendsEveryCoveredValueInRoundsWithItsWireForm) {
  StreamedValue withSubindex = sValue(6, 6, 0xABCD);
  withSubindex.subindex = 3;
  StreamedValue tooLong = sValue(5, 1, 0x22);
  // lengthChange 1 makes its sample one byte longer, seen as the extra 0x00 in the third expected
  // packet.
  tooLong.lengthChange = 1;
  StreamedValue bytes = sValue(9, 4, 0x40);
  // The expected packets split these 26 bytes into 24 with sequence 0x80, then 2 with sequence
  // 0x01.
  bytes.byteCount = 26;
  // It sits at index 2, so the enable for index 1 leaves it out and each round holds four values.
  StreamedValue elsewhere = sValue(5, 3, 7);
  elsewhere.index = 2;
  ModuleCore core(sDevice({sValue(5, 1, 0x11), withSubindex, tooLong, bytes, elsewhere}));
  ScriptedHost host(core);
  host.startLink();
  host.ask({0x06, 0x07, 0x5D, 0x81, 0x20, 0x06, 0x10, 0xFF, 0x01});  // every option at index 1
  // burst is raised after the enable; the test expects both rounds from the single 5 ms wait that
  // follows.
  core.withModule(6, [](ModuleNode& node) { node.device().streams.burst = 2; });
  host.wait(milliseconds(5));
  // Time stamps take eight bytes, and the second round's stamp is one greater than the first.
  const Bytes stamp0 = {0, 0, 0, 0, 0, 0, 0x03, 0xE8}, stamp1 = {0, 0, 0, 0, 0, 0, 0x03, 0xE9};
  auto sample = [](Bytes head, const Bytes& stamp, Bytes tail) {
    head.insert(head.end(), stamp.begin(), stamp.end());
    head.insert(head.end(), tail.begin(), tail.end());
    // Byte 1 is filled in last, once the packet is complete, as the count of everything after the
    // first two bytes.
    head[1] = uint8_t(head.size() - 2);
    return head;
  };
  Bytes first(24);
  for (uint8_t i = 0; i < 24; ++i) first[i] = uint8_t(0x40 + i);
  const Bytes second = {0x58, 0x59};
  auto bytesPacket = [](const Bytes& data, uint8_t sequence) {
    Bytes packet = {0x06, 0, 0x10, 0x09, 0x41};
    packet.insert(packet.end(), data.begin(), data.end());
    packet.push_back(sequence);
    packet[1] = uint8_t(packet.size() - 2);
    return packet;
  };
  // Only the first round and the start of the second are compared; by the second round the first
  // value has moved from 0x11 to 0x12.
  const std::vector<Bytes> expected = {
      sample({0x06, 0, 0x10, 0x05, 0x41, 0x01}, stamp0, {0x11, 0x00}),
      sample({0x06, 0, 0x10, 0x06, 0x41, 0x06, 0x03}, stamp0, {0xAB, 0xCD, 0x00}),
      sample({0x06, 0, 0x10, 0x05, 0x41, 0x01}, stamp0, {0x22, 0x00, 0x00}),
      bytesPacket(first, 0x80),
      bytesPacket(second, 0x01),
      sample({0x06, 0, 0x10, 0x05, 0x41, 0x01}, stamp1, {0x12, 0x00}),
  };
  const auto packets = host.takePackets();
  ASSERT_EQ(packets.size(), 10u) << "two rounds of four values, one of them in two packets";
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(packets[i], expected[i]) << i;
}

TEST(VirtualModuleStreamSamples, KeepsItsRateOnlyWhileAStreamIsEnabledAndTheLinkRuns) {
  ModuleCore core(sDevice({sValue(5, 1, 0)}));
  // At 100 rounds a second with one enabled value, the hundred 10 ms waits below span one second
  // and should give exactly 100 packets.
  core.withModule(6, [](ModuleNode& node) { node.device().streams.roundsPerSecond = 100; });
  ScriptedHost host(core);
  host.startLink();
  // The link is running but nothing is enabled yet, so no samples may come.
  host.wait(milliseconds(100));
  EXPECT_TRUE(host.takePackets().empty()) << "nothing enabled yet";
  host.ask(kEnableOptionFive);
  for (int i = 0; i < 100; ++i) host.wait(milliseconds(10));
  EXPECT_EQ(host.takePackets().size(), 100u);
  host.send({0xAF, 0x01, 0x00});  // the host stops the link
  // Once the link stops, samples stop even though the stream is still enabled.
  host.wait(milliseconds(100));
  EXPECT_TRUE(host.takePackets().empty());
}
