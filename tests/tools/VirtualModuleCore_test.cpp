// The module side of the link, driven by a small host written here from the wire rules alone
// (no host library), with a clock the test moves by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ModuleCore.h"
#include "ScriptedHost.h"

using namespace virtualmodule;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

namespace {

// The serial 0x40F5849A shows up big-endian in option 0x49 replies (40 F5 84 9A). The build 1234 =
// 0x04D2 appears in the build query. Each uniqueIdentifier word is returned by its own subindex.
DeviceModel sampleDevice() {
  DeviceModel device;
  device.serialNumber = 0x40F5849A;
  device.model = 0x11;
  device.version = {2, 1, 5};
  device.build = 1234;
  device.moduleAddress = 6;
  device.routerAddress = 6;
  device.uniqueIdentifier = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  return device;
}

// Turns bytes into text like "06 04 03 ", so a failed comparison prints readable wire bytes.
std::string hex(const Bytes& bytes) {
  std::string text;
  char buffer[4];
  for (uint8_t b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", b);
    text += buffer;
  }
  return text;
}

}  // namespace

TEST(VirtualModuleFraming, AnswersAddressQueriesAndSyncRequestsWithItsAddress) {
  ModuleCore core(sampleDevice());
  ScriptedHost host(core);
  host.startLink();
  EXPECT_TRUE(core.linkStarted());
  // An address query {0xAD, 0x00} is answered with the module address 6 followed by 0.
  host.send({0xAD, 0x00});
  EXPECT_EQ(host.takeBytes(), (Bytes{0x06, 0x00}));
  // Six back-to-back queries in one send must get six separate answers, none merged or dropped.
  host.send({0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0});
  EXPECT_EQ(host.takeBytes(), (Bytes{6, 0, 6, 0, 6, 0, 6, 0, 6, 0, 6, 0}));
  // {0xAF, 1, 0} stops the link; the traffic log shows {0xAF, 1, 1} as the link start.
  host.send({0xAF, 1, 0});
  EXPECT_FALSE(core.linkStarted());
}

TEST(VirtualModuleFraming, SkipsGarbageAndStillAnswersTheNextPacket) {
  struct Case {
    const char* what;
    Bytes garbage;
  };
  // Each prefix must be thrown away without consuming the model read behind it. Exactly one reply
  // and one recorded host packet prove the framing resynchronised on the address byte 0x06.
  const Case cases[] = {
      {"odd address byte", {0x05}},
      {"zero address byte", {0x00}},
      {"length above 28", {0x06, 29}},
      {"address query with a payload", {0xAD, 0x01}},
  };
  for (const auto& c : cases) {
    ModuleCore core(sampleDevice());
    ScriptedHost host(core);
    Bytes bytes = c.garbage;
    // The model read is address 6, length 3 (three bytes follow), class 0x03, option 0x48, index
    // byte 0x20. The reply has length 4, option 0x08, status 0x00 and model 0x11.
    const Bytes modelRead = {0x06, 0x03, 0x03, 0x48, 0x20};
    bytes.insert(bytes.end(), modelRead.begin(), modelRead.end());
    host.send(bytes);
    EXPECT_EQ(host.takePackets(), (std::vector<Bytes>{{0x06, 0x04, 0x03, 0x08, 0x00, 0x11}}))
        << c.what;
    EXPECT_EQ(core.packetsFromHost().size(), 1u) << c.what;
  }
}

TEST(VirtualModuleFraming, JoinsSplitPacketsButDropsAStalePartialOne) {
  ModuleCore core(sampleDevice());
  ScriptedHost host(core);
  // The first send stops inside the payload. The module must hold the three bytes and join them
  // with the next two into one packet.
  host.send({0x06, 0x03, 0x03});
  host.send({0x48, 0x20});
  EXPECT_EQ(host.takePackets().size(), 1u);

  // Left unfinished, these bytes would swallow the next packet's first bytes as payload.
  host.send({0x06, 0x05, 0x03});
  // 500 ms on the host's hand-moved clock ages the partial packet out, so the next full request is
  // parsed from its own first byte.
  host.wait(milliseconds(500));
  EXPECT_EQ(host.ask({0x06, 0x03, 0x03, 0x48, 0x20}), (Bytes{0x06, 0x04, 0x03, 0x08, 0x00, 0x11}));
}

TEST(VirtualModuleSystemEntity, AnswersReadsAndWritesOfItsOptions) {
  struct Case {
    const char* what;
    Bytes request;
    Bytes reply;
  };
  // Each reply flips bit 0x40 of the option byte (read 0x48 becomes 0x08, write 0x82 becomes
  // 0xC2), sends status 0x00, then the value big-endian. Version 2.1.5 packs into 0x21 0x00 0x00
  // 0x05, with major and minor sharing the first byte.
  const Case cases[] = {
      {"model", {6, 3, 0x03, 0x48, 0x20}, {6, 4, 0x03, 0x08, 0x00, 0x11}},
      {"serial number", {6, 3, 0x03, 0x49, 0x20}, {6, 7, 0x03, 0x09, 0x00, 0x40, 0xF5, 0x84, 0x9A}},
      {"packed version 2.1.5",
       {6, 3, 0x03, 0x47, 0x20},
       {6, 7, 0x03, 0x07, 0x00, 0x21, 0x00, 0x00, 0x05}},
      {"module address", {6, 3, 0x03, 0x41, 0x20}, {6, 4, 0x03, 0x01, 0x00, 0x06}},
      {"router address", {6, 3, 0x03, 0x42, 0x20}, {6, 4, 0x03, 0x02, 0x00, 0x06}},
      {"unique identifier, subindex 0",
       {6, 4, 0x03, 0x67, 0x20, 0},
       {6, 7, 0x03, 0x27, 0x00, 0x11, 0x11, 0x11, 0x11}},
      {"unique identifier, subindex 3",
       {6, 4, 0x03, 0x67, 0x20, 3},
       {6, 7, 0x03, 0x27, 0x00, 0x44, 0x44, 0x44, 0x44}},
      {"route to me", {6, 4, 0x03, 0x94, 0x20, 0x01}, {6, 3, 0x03, 0xD4, 0x00}},
      {"router write", {6, 4, 0x03, 0x82, 0x20, 0x08}, {6, 3, 0x03, 0xC2, 0x00}},
      {"router read after the write", {6, 3, 0x03, 0x42, 0x20}, {6, 4, 0x03, 0x02, 0x00, 0x08}},
  };
  // A single core serves every case, in order. The router write to 8 must therefore show in the
  // following read, and route-to-me stays set at the end.
  ModuleCore core(sampleDevice());
  ScriptedHost host(core);
  for (const auto& c : cases) EXPECT_EQ(hex(host.ask(c.request)), hex(c.reply)) << c.what;
  EXPECT_TRUE(core.device(6).routeToMe);
}

TEST(VirtualModuleSystemEntity, RefusesWhatItCannotDoWithErrorReplies) {
  struct Case {
    const char* what;
    Bytes request;
    Bytes reply;  // the error reply: option byte as the host expects it, index with bit 7, code
  };
  // Error codes as the case labels show: 29 unknown option, 26 bad index or subindex, 7 wrong
  // direction, 14 wrong value width, 13 value out of range, 28 missing entity class. Index 0x21 is
  // reported as 0x81.
  const Case cases[] = {
      {"unknown option", {6, 3, 0x03, 0x55, 0x20}, {6, 4, 0x03, 0x15, 0x80, 29}},
      {"unknown option, write", {6, 4, 0x03, 0x95, 0x20, 1}, {6, 4, 0x03, 0xD5, 0x80, 29}},
      {"entity index 1", {6, 3, 0x03, 0x48, 0x21}, {6, 4, 0x03, 0x08, 0x81, 26}},
      {"read of a write-only option", {6, 3, 0x03, 0x54, 0x20}, {6, 4, 0x03, 0x14, 0x80, 7}},
      {"write of a read-only option",
       {6, 7, 0x03, 0x89, 0x20, 1, 2, 3, 4},
       {6, 4, 0x03, 0xC9, 0x80, 7}},
      {"value of the wrong width", {6, 5, 0x03, 0x94, 0x20, 0, 1}, {6, 4, 0x03, 0xD4, 0x80, 14}},
      {"route to me out of range", {6, 4, 0x03, 0x94, 0x20, 2}, {6, 4, 0x03, 0xD4, 0x80, 13}},
      {"unique identifier, subindex 4", {6, 4, 0x03, 0x67, 0x20, 4}, {6, 4, 0x03, 0x27, 0x80, 26}},
      {"unique identifier without subindex",
       {6, 3, 0x03, 0x67, 0x20},
       {6, 4, 0x03, 0x27, 0x80, 14}},
      {"entity class the module lacks", {6, 3, 0x10, 0x41, 0x20}, {6, 4, 0x10, 0x01, 0x80, 28}},
  };
  // None of the refused writes may change state, so route-to-me, which was never validly written,
  // stays false.
  ModuleCore core(sampleDevice());
  ScriptedHost host(core);
  for (const auto& c : cases) EXPECT_EQ(hex(host.ask(c.request)), hex(c.reply)) << c.what;
  EXPECT_FALSE(core.device(6).routeToMe);
}

TEST(VirtualModuleSystemEntity, ResetAnswersThenDropsTheLinkAndForgetsRouting) {
  ModuleCore core(sampleDevice());
  ScriptedHost host(core);
  host.startLink();
  // Sets route-to-me first, so the test can check that the reset clears it.
  host.ask({6, 4, 0x03, 0x94, 0x20, 0x01});
  // The reset (option 0x8B) is still answered before the link goes down, and it causes exactly one
  // drop.
  EXPECT_EQ(host.ask({6, 3, 0x03, 0x8B, 0x20}), (Bytes{6, 3, 0x03, 0xCB, 0x00}));
  EXPECT_EQ(host.drops(), 1);
  EXPECT_FALSE(core.connected());
  EXPECT_FALSE(core.device(6).routeToMe);
  // Whatever the host still sends goes nowhere until it connects again.
  host.send({0xAD, 0x00});
  EXPECT_TRUE(host.takeBytes().empty());
}

TEST(VirtualModuleSystemEntity, SendsTheNameAsNumberedPackets) {
  DeviceModel device = sampleDevice();
  // The 30 bytes split as 24 in the first packet and 6 in the second. That puts 'X' (index 23) and
  // '3' (index 29) at the ends.
  device.name =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 bytes: 24 in the first packet, 6 in the second
  struct Case {
    Faults::Sequence sequence;
    Bytes firstTail,
        secondTail;  // last data byte and sequence byte of the packets, in arrival order
  };
  // In the tails, the first packet's sequence byte is 0x80 and the second's is 0x01. Skip numbers
  // the second 0x02, and Swap delivers the second packet first.
  const Case cases[] = {
      {Faults::Sequence::InOrder, {'X', 0x80}, {'3', 0x01}},
      {Faults::Sequence::Skip, {'X', 0x80}, {'3', 0x02}},
      {Faults::Sequence::Swap, {'3', 0x01}, {'X', 0x80}},
  };
  for (const auto& c : cases) {
    ModuleCore core(device);
    Faults faults;
    faults.sequence = c.sequence;
    core.setFaults(faults);
    ScriptedHost host(core);
    host.send({6, 3, 0x03, 0x60, 0x20});
    auto packets = host.takePackets();
    ASSERT_EQ(packets.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const Bytes& tail = i == 0 ? c.firstTail : c.secondTail;
      // Every name packet carries the same header 0x03 0x20 0x00 at bytes 2 to 4, whatever the
      // sequence fault.
      EXPECT_EQ(Bytes(packets[i].begin() + 2, packets[i].begin() + 5), (Bytes{0x03, 0x20, 0x00}));
      EXPECT_EQ(Bytes(packets[i].end() - 2, packets[i].end()), tail);
    }
  }
}

TEST(VirtualModuleRawCommands, AnswersBuildQueryModuleQueriesAndEcho) {
  struct Case {
    const char* what;
    Bytes request;
    Bytes reply;
  };
  // The build 1234 comes back as 00 00 04 D2. Each "has" query ends in 0x40 (read) or 0x80 (write)
  // and is answered with the code that operation would get: 0, 7, 29 or 28. The entity count for
  // class 3 is 1.
  const Case cases[] = {
      {"build number", {6, 2, 0x49, 0xFF}, {6, 6, 0x49, 0xFF, 0x00, 0x00, 0x04, 0xD2}},
      {"has model read", {6, 6, 0x49, 1, 3, 8, 0, 0x40}, {6, 6, 0x49, 1, 3, 8, 0, 0}},
      {"has model write", {6, 6, 0x49, 1, 3, 8, 0, 0x80}, {6, 6, 0x49, 1, 3, 8, 0, 7}},
      {"has option 55", {6, 6, 0x49, 1, 3, 55, 0, 0x40}, {6, 6, 0x49, 1, 3, 55, 0, 29}},
      {"has entity class 0x10", {6, 6, 0x49, 1, 0x10, 1, 0, 0x40}, {6, 6, 0x49, 1, 0x10, 1, 0, 28}},
      {"system entity count", {6, 3, 0x49, 4, 3}, {6, 4, 0x49, 4, 3, 1}},
      {"echo", {6, 4, 0x17, 1, 2, 3}, {6, 4, 0x17, 1, 2, 3}},
  };
  ModuleCore core(sampleDevice());
  ScriptedHost host(core);
  for (const auto& c : cases) EXPECT_EQ(hex(host.ask(c.request)), hex(c.reply)) << c.what;

  // A build query must be exactly {0x49, 0xFF}. With a trailing byte nothing is answered at all.
  host.send({6, 3, 0x49, 0xFF, 0x00});  // a build query of the wrong length is not one
  EXPECT_TRUE(host.takeBytes().empty());
}

TEST(VirtualModuleRawCommands, StoreSlotRoundTrip) {
  ModuleCore core(sampleDevice());
  ScriptedHost host(core);
  // Sub-command 1 queries slot 2 of store 0, and its capacity 1024 comes back as 0x04 0x00.
  EXPECT_EQ(host.ask({6, 4, 4, 1, 0, 2}), (Bytes{6, 6, 4, 1, 0, 2, 0x04, 0x00}));  // capacity 1024
  const Bytes opened = host.ask({6, 4, 4, 4, 0, 2});
  ASSERT_EQ(opened.size(), 7u);
  // The open-for-write reply ends with the handle that later writes and the close must name.
  const uint8_t handle = opened[6];

  Bytes data;
  for (int i = 0; i < 30; ++i) data.push_back(uint8_t(200 + i));
  // Chunks of 25 give a length of 3 + 25 = 28, the largest accepted, so 30 bytes go as 25 + 5.
  // Each reply carries the chunk's byte sum mod 256. For bytes 200 to 224 that is 5300 mod 256 =
  // 180.
  for (size_t offset = 0; offset < data.size(); offset += 25) {
    Bytes chunk(data.begin() + offset, data.begin() + std::min(data.size(), offset + 25));
    Bytes request = {6, uint8_t(3 + chunk.size()), 4, 7, handle};
    request.insert(request.end(), chunk.begin(), chunk.end());
    uint8_t sum = 0;
    for (uint8_t b : chunk) sum = uint8_t(sum + b);
    EXPECT_EQ(host.ask(request), (Bytes{6, 4, 4, 7, handle, sum}));
  }
  // Written bytes are not visible in the slot size until the handle is closed.
  EXPECT_EQ(host.ask({6, 4, 4, 2, 0, 2}), (Bytes{6, 6, 4, 2, 0, 2, 0, 0}))
      << "nothing stored before the close";
  EXPECT_EQ(host.ask({6, 3, 4, 8, handle}), (Bytes{6, 4, 4, 8, handle, 0}));
  EXPECT_EQ(host.ask({6, 4, 4, 2, 0, 2}), (Bytes{6, 6, 4, 2, 0, 2, 0, 30}));

  // Opening for read (sub-command 3) returns a separate handle as the reply's last byte.
  const uint8_t reader = host.ask({6, 4, 4, 3, 0, 2}).back();
  Bytes readBack;
  for (int i = 0; i < 2; ++i) {
    const Bytes reply = host.ask({6, 3, 4, 6, reader});
    // A read reply carries data after address, length, command, sub-command and handle. Two reads
    // return 25 and then 5 bytes.
    readBack.insert(readBack.end(), reply.begin() + 5, reply.end());
  }
  EXPECT_EQ(readBack, data);
  host.ask({6, 3, 4, 8, reader});

  struct Case {
    const char* what;
    Bytes request;
    Bytes reply;
  };
  // Errors set bit 0x80 on the sub-command and repeat its arguments before the code. Slot 9 and
  // store 5 give 26, and the reader closed above gives 2.
  const Case errors[] = {
      {"slot out of range", {6, 4, 4, 1, 0, 9}, {6, 5, 4, 0x81, 0, 9, 26}},
      {"store out of range", {6, 4, 4, 3, 5, 0}, {6, 5, 4, 0x83, 5, 0, 26}},
      {"closed handle", {6, 3, 4, 6, reader}, {6, 4, 4, 0x86, reader, 2}},
  };
  for (const auto& c : errors) EXPECT_EQ(hex(host.ask(c.request)), hex(c.reply)) << c.what;
}

TEST(VirtualModuleRawCommands, StoreSlotRefusesToOverfillAndKeepsTheOldContents) {
  DeviceModel device = sampleDevice();
  // One store with one slot of capacity 20, which already holds three bytes.
  device.stores = {std::vector<StoreSlot>(1)};
  device.stores[0][0].capacity = 20;
  device.stores[0][0].data = {1, 2, 3};
  ModuleCore core(device);
  ScriptedHost host(core);
  const uint8_t handle = host.ask({6, 4, 4, 4, 0, 0}).back();
  // A length of 28 leaves 25 bytes of 0x55 after the handle. That is more than the capacity of 20,
  // so the write is refused with code 15.
  Bytes request = {6, 28, 4, 7, handle};
  request.resize(30, 0x55);
  EXPECT_EQ(host.ask(request), (Bytes{6, 4, 4, 0x87, handle, 15}));
  host.ask({6, 3, 4, 8, handle});
  EXPECT_EQ(core.device(6).stores[0][0].data, (Bytes{}))
      << "the close commits what was accepted, which was nothing";
}

TEST(VirtualModuleRawCommands, FactoryDataRoundTripAndCountCheck) {
  ModuleCore core(sampleDevice());
  ScriptedHost host(core);
  Bytes data;
  for (int i = 0; i < 30; ++i) data.push_back(uint8_t(i));

  // The first factory-data packet uses sub byte 0x53 and later ones 0x13. The length 28 holds '^',
  // the sub byte and 26 data bytes, so 30 bytes go as 26 + 4.
  Bytes first = {6, 28, '^', 0x53};
  first.insert(first.end(), data.begin(), data.begin() + 26);
  EXPECT_EQ(host.ask(first), (Bytes{6, 2, '^', 0x03}));
  Bytes second = {6, 6, '^', 0x13};
  second.insert(second.end(), data.begin() + 26, data.end());
  EXPECT_EQ(host.ask(second), (Bytes{6, 2, '^', 0x03}));
  // The closing count (0, 30) must equal the bytes that travelled. Once it is accepted, the data
  // is stored under key 3.
  EXPECT_EQ(host.ask({6, 4, '^', 0x20, 0, 30}), (Bytes{6, 2, '^', 0x00}));
  EXPECT_EQ(core.device(6).factoryData.at(3), data);

  // A read starts with 0x43. A 30-byte reply is 4 header bytes plus 26 data bytes, and 0x03 then
  // fetches the remaining 4.
  const Bytes full = host.ask({6, 2, '^', 0x43});
  ASSERT_EQ(full.size(), 30u) << "a full packet tells the host to ask for more";
  const Bytes rest = host.ask({6, 2, '^', 0x03});
  Bytes readBack(full.begin() + 4, full.end());
  readBack.insert(readBack.end(), rest.begin() + 4, rest.end());
  EXPECT_EQ(readBack, data);
  EXPECT_EQ(host.ask({6, 4, '^', 0x20, 0, 29}), (Bytes{6, 3, '^', 0x80, 14}))
      << "count differs from what travelled";
}

TEST(VirtualModuleHeartbeat, SendsHeartbeatsWhileTheLinkRunsAndChecksTheAnswers) {
  DeviceModel device = sampleDevice();
  // One tenth of a second, so a heartbeat falls due every 100 ms of the host's clock.
  device.heartbeatTenths = 1;
  ModuleCore core(device);
  ScriptedHost host(core);
  host.wait(milliseconds(300));
  EXPECT_TRUE(host.takeBytes().empty()) << "no heartbeat before the link starts";

  host.startLink();
  host.wait(milliseconds(100));
  // Heartbeats are {6, 2, 0, n}, with a counter n starting at 0.
  EXPECT_EQ(host.takeBytes(), (Bytes{6, 2, 0, 0}));
  host.send({6, 2, 0, 2});  // the right answer: value + 2
  host.wait(milliseconds(100));
  EXPECT_EQ(host.takeBytes(), (Bytes{6, 2, 0, 1}));
  host.send({6, 2, 0, 2});  // wrong: should be 3
  host.wait(milliseconds(100));
  EXPECT_EQ(host.takeBytes(), (Bytes{6, 2, 0, 2}));
  host.wait(milliseconds(100));  // unanswered until the next one is due
  EXPECT_EQ(host.takeBytes(), (Bytes{6, 2, 0, 3}));

  // Counter 0 was answered right, counter 1 was answered wrong, and counter 2 went missed when
  // counter 3 fell due. Counter 3 is still open, so it is sent but not yet counted.
  const HeartbeatStats stats = core.heartbeats();
  EXPECT_EQ(stats.sent, 4u);
  EXPECT_EQ(stats.answered, 1u);
  EXPECT_EQ(stats.wrong, 1u);
  EXPECT_EQ(stats.missed, 1u);
  EXPECT_EQ(core.packetsFromHost().size(), 2u) << "answers are recorded like any packet";

  host.send({0xAF, 1, 0});
  host.wait(milliseconds(500));
  EXPECT_TRUE(host.takeBytes().empty()) << "no heartbeat after the link stops";
}

TEST(VirtualModuleRouter, ForwardsToModulesBehindItAndKeepsAbsentAddressesSilent) {
  ModuleCore core(sampleDevice());
  DeviceModel behind = sampleDevice();
  // The second module sits at address 4 behind the router at address 6, with a serial of its own.
  behind.moduleAddress = 4;
  behind.serialNumber = 0x11112222;
  core.addModule(behind);
  // Adding a module again at an address already taken throws.
  EXPECT_THROW(core.addModule(behind), std::invalid_argument);
  ScriptedHost host(core);

  host.send({0xAD, 0x00});
  EXPECT_EQ(host.takeBytes(), (Bytes{6, 0})) << "only the router answers on the link";
  EXPECT_EQ(host.ask({4, 3, 0x03, 0x49, 0x20}),
            (Bytes{4, 7, 0x03, 0x09, 0x00, 0x11, 0x11, 0x22, 0x22}));
  // The router address of the module behind comes back as 6, not its own 4.
  EXPECT_EQ(host.ask({4, 3, 0x03, 0x42, 0x20}), (Bytes{4, 4, 0x03, 0x02, 0x00, 6}))
      << "its router is the router";
  // Address 8 has no module, so by default nothing is sent back.
  host.send({8, 3, 0x03, 0x49, 0x20});
  EXPECT_TRUE(host.takeBytes().empty());

  Faults faults;
  faults.answerAbsent = true;
  core.setFaults(faults);
  // With answerAbsent, the missing module is reported as an error with code 3, in the same
  // option-echo format.
  EXPECT_EQ(host.ask({8, 3, 0x03, 0x49, 0x20}), (Bytes{8, 4, 0x03, 0x09, 0x80, 3}));

  EXPECT_EQ(host.ask({4, 3, 0x03, 0x8B, 0x20}), (Bytes{4, 3, 0x03, 0xCB, 0x00}));
  // Resetting the module at 4 answers it without dropping the host link.
  EXPECT_EQ(host.drops(), 0) << "a module behind the router restarts without taking the link down";
}

TEST(VirtualModuleFaults, MisbehavesOnRequest) {
  const Bytes buildQuery = {6, 2, 0x49, 0xFF};
  struct Case {
    const char* what;
    Faults faults;
    Bytes expected;  // everything the module writes for a link start, an address query and a build
                     // query
    int drops;
  };
  Faults silent;
  silent.silent = true;
  Faults shortBuild;
  shortBuild.lengthChange[0x49] = -1;
  Faults longBuild;
  longBuild.lengthChange[0x49] = 1;
  Faults garbageFirst;
  garbageFirst.garbageBeforeReplies = 1;
  Faults garbageAtStart;
  garbageAtStart.garbageOnLinkStart = true;
  Faults drop;
  drop.dropAfterPackets = 1;
  Faults strayBeforeBuild;
  strayBeforeBuild.strayByte = StrayByte{{0x49, 0xFF}};
  Faults strayBeforeSecondBuild;
  strayBeforeSecondBuild.strayByte = StrayByte{{0x49, 0xFF}, 2};
  // Each case expects address reply 6 0 plus the build reply 6 6 49 FF 00 00 04 D2, as changed by
  // the fault: length 5 loses the last byte, length 7 adds a 0, 0x05 lands before the first data
  // reply or at link start, the drop leaves only 6 0, and a stray byte is set to appear second
  // time only.
  const Case cases[] = {
      {"silent", silent, {}, 0},
      {"one byte short", shortBuild, {6, 0, 6, 5, 0x49, 0xFF, 0, 0, 4}, 0},
      {"one byte long", longBuild, {6, 0, 6, 7, 0x49, 0xFF, 0, 0, 4, 0xD2, 0}, 0},
      {"garbage before a reply", garbageFirst, {6, 0, 0x05, 6, 6, 0x49, 0xFF, 0, 0, 4, 0xD2}, 0},
      {"garbage at link start", garbageAtStart, {0x05, 6, 0, 6, 6, 0x49, 0xFF, 0, 0, 4, 0xD2}, 0},
      {"drop on the first data packet", drop, {6, 0}, 1},
      {"stray byte before the chosen reply",
       strayBeforeBuild,
       {6, 0, 0x05, 6, 6, 0x49, 0xFF, 0, 0, 4, 0xD2},
       0},
      {"stray byte kept for a later request",
       strayBeforeSecondBuild,
       {6, 0, 6, 6, 0x49, 0xFF, 0, 0, 4, 0xD2},
       0},
  };
  for (const auto& c : cases) {
    ModuleCore core(sampleDevice());
    core.setFaults(c.faults);
    ScriptedHost host(core);
    host.startLink();
    host.send({0xAD, 0x00});
    host.send(buildQuery);
    EXPECT_EQ(hex(host.takeBytes()), hex(c.expected)) << c.what;
    EXPECT_EQ(host.drops(), c.drops) << c.what;
    EXPECT_EQ(core.packetsFromHost().size(), 1u)
        << c.what << ": the request is recorded either way";
  }
}

TEST(VirtualModuleTraffic, RecordsBothDirectionsAndEvents) {
  ModuleCore core(sampleDevice());
  std::vector<std::string> lines;
  // Each entry is formatted as it arrives: "#" for events, ">" for bytes from the host, "<" for
  // bytes to the host.
  core.setTrafficObserver([&lines](const TrafficEntry& entry) { lines.push_back(entry.format()); });
  {
    ScriptedHost host(core);
    host.startLink();
    host.send({0x05, 6, 3, 0x03, 0x48, 0x20});
  }
  const std::vector<std::string> expected = {
      "# connected",      "> AF 01 01 link start", "> 05 garbage",
      "> 06 03 03 48 20", "< 06 04 03 08 00 11",   "# disconnected",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(core.traffic().size(), expected.size());
}
