/*
 * Drives Module, Link and SystemClass against a virtual module that VirtualModuleTest serves over
 * TCP, and against a scripted peer that the test feeds byte by byte. Each fixture test calls start
 * with a device model, connects through the fixture's spec_, then makes entity or raw-link calls.
 * It checks the returned error codes and, through payloadsTo, the request payloads the virtual
 * core received in call order. Faults installed on core_ change how the virtual module answers:
 * skipped sequence numbers, altered reply lengths, silence or a dropped link. The scripted tests
 * run the blocking call on std::async, so the test thread can take the request and send chosen
 * replies, including replies from other addresses that must be ignored.
 */
#include "Module.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "CommandHandler.h"
#include "Eventually.h"
#include "ModuleNode.h"
#include "ScriptedModulePeer.h"
#include "SystemClass.h"
#include "VirtualModuleFixture.h"
#include "WholeFile.h"

using Halvik::Zepric::Link;
using Halvik::Zepric::Module;
using Halvik::Zepric::SystemClass;
using Bytes = std::vector<uint8_t>;

namespace {

// Sets the module and router address to the same value; tests that need a version, identifier or
// name fill those fields in afterwards.
virtualmodule::DeviceModel sDevice(uint32_t serial, uint8_t model, uint8_t address) {
  virtualmodule::DeviceModel device;
  device.serialNumber = serial;
  device.model = model;
  device.moduleAddress = address;
  device.routerAddress = address;
  return device;
}

// Empty subclass that gives these tests their own suite name; start, spec_, core_, server_ and
// payloadsTo all come from VirtualModuleTest.
class ModuleTest : public VirtualModuleTest {};

// The object is built for address 2 while the device answers as 6. The two-argument form adopts
// the answered address on connect. A second connect on an object that is already connected returns
// aErrBusy instead of reconnecting.
TEST_F(ModuleTest, ConnectingTakesTheAddressTheModuleAnswersWith) {
  start("127.0.0.21", sDevice(0x40F5849A, 0x13, 6));
  Module module(2, 0);
  ASSERT_EQ(module.connectFromSpec(spec_), aErrNone);
  EXPECT_TRUE(module.isConnected());
  EXPECT_EQ(module.getModuleAddress(), 6);
  EXPECT_EQ(module.connectFromSpec(spec_), aErrBusy);

  // The form with false as second argument keeps the address it was built with, even though the
  // device answers as 6.
  Module manual(2, false, 0);
  ASSERT_EQ(manual.connectFromSpec(spec_), aErrNone);
  EXPECT_EQ(manual.getModuleAddress(), 2) << "without automatic networking the address stays";
}

TEST_F(ModuleTest, SystemEntityReadsGoOutAsUEIRequestsAndTakeTheirReplies) {
  auto device = sDevice(0xD272031D, 0x11, 6);
  device.version = {2, 3, 77};
  device.uniqueIdentifier = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  start("127.0.0.22", device);
  Module module(6, 0);
  ASSERT_EQ(module.connectFromSpec(spec_), aErrNone);
  SystemClass system;
  system.init(&module, 0);

  uint8_t model = 0;
  uint32_t serial = 0, version = 0, word = 0;
  EXPECT_EQ(system.getModel(&model), aErrNone);
  EXPECT_EQ(model, 0x11);
  EXPECT_EQ(system.getSerialNumber(&serial), aErrNone);
  EXPECT_EQ(serial, 0xD272031Du);
  EXPECT_EQ(system.getVersion(&version), aErrNone);
  // The version triple {2, 3, 77} comes back packed with major in the top four bits, minor in the
  // next four and patch in the low bits: 0x20000000 | 0x03000000 | 77 = 0x2300004D.
  EXPECT_EQ(version, (2u << 28) | (3u << 24) | 77u);
  EXPECT_EQ(system.getUEI32(SystemClass::systemUniqueIdentifier, 2, &word), aErrNone);
  EXPECT_EQ(word, 0x33333333u);

  // Payloads are recorded in call order, so sent[0] is the model read, sent[1] the serial read and
  // sent[3] the UEI32 read, whose last byte is the index 2; sent[2], the version read, is not
  // checked.
  auto sent = payloadsTo(6);
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[0], (Bytes{0x03, 0x48, 0x20}));
  EXPECT_EQ(sent[1], (Bytes{0x03, 0x49, 0x20}));
  EXPECT_EQ(sent[3], (Bytes{0x03, 0x67, 0x20, 0x02}));
}

TEST_F(ModuleTest, WritesCallsAndErrorRepliesReachTheCaller) {
  start("127.0.0.23", sDevice(0x1000, 0x13, 2));
  Module module(2, 0);
  ASSERT_EQ(module.connectFromSpec(spec_), aErrNone);
  SystemClass system;
  system.init(&module, 0);

  EXPECT_EQ(system.routeToMe(1), aErrNone);
  EXPECT_TRUE(core_->device(2).routeToMe);
  EXPECT_EQ(system.setLED(5), aErrNone);
  // The stored value is 1 for the argument 5, and sent[1] below shows the request itself already
  // carries 0x01.
  EXPECT_EQ(core_->device(2).led, 1) << "any non-zero argument turns the LED on";
  uint32_t untouched = 0xAAAA;
  EXPECT_EQ(system.getUEI32(63, &untouched), aErrInvalidOption);
  EXPECT_EQ(untouched, 0xAAAAu) << "a failed read leaves the value alone";
  EXPECT_EQ(system.setName(nullptr, 0), aErrUnimplemented);

  auto sent = payloadsTo(2);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x03, 0x94, 0x20, 0x01}));
  EXPECT_EQ(sent[1], (Bytes{0x03, 0x84, 0x20, 0x01}));
  // The failed getUEI32 read still went out as the third payload, so a count of three proves
  // setName was refused before sending.
  EXPECT_EQ(sent.size(), 3u) << "setName must send nothing";
}

TEST_F(ModuleTest, MultiPacketReadsFollowTheSequenceNumbers) {
  auto device = sDevice(0x2000, 0x13, 2);
  device.name = "a module name that is longer than one packet can carry";
  start("127.0.0.24", device);
  Module module(2, 0);
  ASSERT_EQ(module.connectFromSpec(spec_), aErrNone);
  SystemClass system;
  system.init(&module, 0);

  // 128 bytes hold the 54-character name; the returned count, not a terminator, marks its end.
  uint8_t name[128];
  size_t count = 0;
  ASSERT_EQ(system.getName(name, sizeof name, &count), aErrNone);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), count), device.name);

  virtualmodule::Faults faults;
  faults.sequence = virtualmodule::Faults::Sequence::Skip;
  core_->setFaults(faults);
  count = 0;
  // Skip makes the module jump a sequence number partway through the multi-packet reply; the read
  // must give up with a timeout rather than join the pieces.
  EXPECT_EQ(system.getName(name, sizeof name, &count), aErrTimeout)
      << "a packet out of sequence must not be taken";

  count = 0;
  // The Skip fault is still installed here, yet a 10-byte buffer is reported as aErrMemory.
  EXPECT_EQ(system.getName(name, 10, &count), aErrMemory);
}

// Here the option 32 read returns the device's name bytes, packed big-endian into words: 01 02 03
// 04 becomes 0x01020304, and eight bytes give a count of 2.
TEST_F(ModuleTest, WordReadsNeedWholeWords) {
  auto device = sDevice(0x2100, 0x13, 2);
  device.name = std::string("\x01\x02\x03\x04\xA0\xB0\xC0\xD0", 8);
  start("127.0.0.30", device);
  Module module(2, 0);
  ASSERT_EQ(module.connectFromSpec(spec_), aErrNone);
  SystemClass system;
  system.init(&module, 0);

  uint32_t words[4] = {};
  size_t count = 99;
  ASSERT_EQ(system.getUEIBytes32(32, words, 4, &count), aErrNone);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(words[0], 0x01020304u);
  EXPECT_EQ(words[1], 0xA0B0C0D0u);

  // A 10-byte name is not a whole number of words, so the read fails with aErrParse and resets
  // count from 99 to 0.
  core_->withModule(2, [](virtualmodule::ModuleNode& node) { node.device().name = "0123456789"; });
  count = 99;
  EXPECT_EQ(system.getUEIBytes32(32, words, 4, &count), aErrParse);
  EXPECT_EQ(count, 0u);
}

TEST_F(ModuleTest, StoreSlotsAndFactoryDataRoundTrip) {
  start("127.0.0.25", sDevice(0x3000, 0x13, 2));
  Module module(2, 0);
  ASSERT_EQ(module.connectFromSpec(spec_), aErrNone);
  Link& link = *module.getLink();

  Bytes data(60);
  // i * 7 wraps past 255 (i = 37 gives 259, stored as 3), so the bytes vary and a misplaced chunk
  // would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(link.loadStoreSlot(2, 0, 1, data.data(), data.size()), aErrNone);
  size_t size = 0;
  EXPECT_EQ(link.storeSlotSize(2, 0, 1, &size), aErrNone);
  EXPECT_EQ(size, data.size());

  Bytes back(100);
  size_t length = 0;
  ASSERT_EQ(link.unloadStoreSlot(2, 0, 1, back.data(), back.size(), &length), aErrNone);
  back.resize(length);
  EXPECT_EQ(back, data);

  Bytes small(10);
  // Sixty stored bytes do not fit ten, and the overrun is reported rather than truncated.
  EXPECT_EQ(link.unloadStoreSlot(2, 0, 1, small.data(), small.size(), &length), aErrOverrun);
  EXPECT_EQ(link.loadStoreSlot(2, 0, 9, data.data(), data.size()), aErrMedia)
      << "a slot that does not open";

  Bytes factory(40, 0x5A);
  factory[39] = 0x01;
  ASSERT_EQ(link.setFactoryData(2, 3, factory.data(), factory.size()), aErrNone);
  Bytes read(100);
  ASSERT_EQ(link.getFactoryData(2, 3, read.data(), read.size(), &length), aErrNone);
  read.resize(length);
  EXPECT_EQ(read, factory);
}

// hasUEI refuses both option values with aErrParam. The fault keyed by 0x49 changes that reply's
// length by one, and classQuantity then reports aErrUnknown rather than taking the reply.
TEST_F(ModuleTest, RawPacketsEchoAndModuleQueries) {
  start("127.0.0.26", sDevice(0x4000, 0x13, 2));
  Module module(2, 0);
  ASSERT_EQ(module.connectFromSpec(spec_), aErrNone);
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(module.debug(bytes, sizeof bytes), aErrNone);
  uint8_t count = 0;
  EXPECT_EQ(module.classQuantity(3, &count), aErrNone);
  EXPECT_GE(count, 1);
  EXPECT_EQ(module.hasUEI(3, 8, 0, 0x40 | 0x80), aErrParam);
  EXPECT_EQ(module.hasUEI(3, 8, 0, 0x01), aErrParam);
  virtualmodule::Faults faults;
  faults.lengthChange[0x49] = 1;
  core_->setFaults(faults);
  EXPECT_EQ(module.classQuantity(3, &count), aErrUnknown) << "a reply of the wrong length";
  core_->setFaults({});

  Link& link = *module.getLink();
  uint8_t many[28] = {};
  // A 28-byte payload is refused as a parameter error; addresses 5 (no module there) and 0 fail as
  // packet errors.
  EXPECT_EQ(link.sendPacket(2, 0x17, 28, many), aErrParam);
  EXPECT_EQ(link.sendPacket(5, 0x17, 1, many), aErrPacket);
  EXPECT_EQ(link.sendPacket(0, 0x17, 1, many), aErrPacket);
}

TEST_F(ModuleTest, ModulesBehindARouterShareItsLink) {
  start("127.0.0.27", sDevice(0x5000, 0x13, 2));
  core_->addModule(sDevice(0x5004, 0x11, 4));
  core_->addModule(sDevice(0x500A, 0x05, 10));
  Module router(2, 0);
  ASSERT_EQ(router.connectFromSpec(spec_), aErrNone);
  Module first(4, 0), second(10, 0);
  ASSERT_EQ(first.connectThroughLinkModule(router), aErrNone);
  ASSERT_EQ(second.connectThroughLinkModule(router), aErrNone);
  // Modules connected through the router module reuse its link instead of opening one of their
  // own, so all three report the same link ID.
  EXPECT_EQ(first.getLink()->getLinkID(), router.getLink()->getLinkID());

  SystemClass system;
  system.init(&second, 0);
  uint32_t serial = 0;
  EXPECT_EQ(system.getSerialNumber(&serial), aErrNone);
  EXPECT_EQ(serial, 0x500Au);

  // Disconnecting one module behind the router leaves the shared link usable for the router and
  // the other module.
  first.disconnect();
  EXPECT_TRUE(second.isConnected());
  EXPECT_TRUE(router.isConnected());
  EXPECT_EQ(system.getSerialNumber(&serial), aErrNone);
}

// No virtual module is started. Each refusal comes from local state: no spec for the bare Link, no
// init for unbound, no connection for system.
TEST_F(ModuleTest, RefusalsWithoutTraffic) {
  Module module(2, 0);
  EXPECT_EQ(module.connect(TCPIP, 0), aErrParam);
  Link link("Link");
  EXPECT_EQ(link.connect(), aErrConfiguration);
  EXPECT_EQ(link.getStatus(), aLinkError);
  linkSpec spec{};
  EXPECT_EQ(link.getLinkSpecifier(&spec), aErrNotFound);
  SystemClass unbound;
  uint8_t model = 0;
  EXPECT_EQ(unbound.getModel(&model), aErrResource);
  SystemClass system;
  system.init(&module, 0);
  EXPECT_EQ(system.getModel(&model), aErrConnection);
  // The null output is refused as aErrParam even on an unconnected module, so the argument check
  // comes before the connection check.
  EXPECT_EQ(system.getModel(nullptr), aErrParam);
}

TEST_F(ModuleTest, ThePacketLogWritesEveryPacketAsALine) {
  start("127.0.0.29", sDevice(0x7000, 0x13, 2));
  Module module(2, 0);
  // The log attaches to the link, so asking before connectFromSpec fails.
  EXPECT_EQ(module.enablePacketLog("/dev/null"), aErrConfiguration) << "no link yet";
  ASSERT_EQ(module.connectFromSpec(spec_), aErrNone);
  char path[] = "/tmp/packetlogXXXXXX";
  // mkstemp creates a unique empty file; only its name is kept and enablePacketLog opens it
  // itself.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(module.enablePacketLog(path), aErrNone);
  SystemClass system;
  system.init(&module, 0);
  uint8_t model = 0;
  ASSERT_EQ(system.getModel(&model), aErrNone);

  // The two worker threads log on their own time, so only the lines are certain, not their
  // order or when they are written.
  const std::vector<std::string> lines = {std::string("6 < START\0\r\n", 12),
                                          "5 > 0x2 0x3 0x3 0x48 0x20 \r\n",
                                          "6 < 0x2 0x4 0x3 0x8 0x0 0x13 \r\n"};
  std::string text;
  // The file is re-read on each poll, because lines keep arriving until all three are present or
  // eventually gives up.
  const bool written = eventually([&] {
    text = ReadText(path);
    return std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return text.find(line) != std::string::npos;
    });
  });
  // Logging is turned off before the file is removed; the captured text is printed if a line never
  // showed up.
  EXPECT_EQ(module.disablePacketLog(), aErrNone);
  unlink(path);
  EXPECT_TRUE(written) << text;
}

// A module that answers the system entity's requests under another entity class.
class WrongCommandReplies : public virtualmodule::CommandHandler {
 public:
  // Echoes the request's second byte with its top two bits cleared, but puts 0x04 where the system
  // requests carry 0x03, and always answers 0x11.
  virtualmodule::Outcome handle(virtualmodule::ModuleNode& node,
                                const std::vector<uint8_t>& payload) override {
    virtualmodule::Outcome outcome;
    outcome.replies.push_back({node.address(), {0x04, uint8_t(payload[1] & 0x3F), 0x00, 0x11}});
    return outcome;
  }
};

// The handler replaces command 3 on module 2. Its replies never match the request, so getModel
// waits out its timeout and leaves model at 7.
TEST_F(ModuleTest, RepliesUnderAnotherCommandAreNotTaken) {
  start("127.0.0.31", sDevice(0x6100, 0x13, 2));
  Module module(2, 0);
  ASSERT_EQ(module.connectFromSpec(spec_), aErrNone);
  core_->withModule(2, [](virtualmodule::ModuleNode& node) {
    node.install(3, std::make_unique<WrongCommandReplies>());
  });
  SystemClass system;
  system.init(&module, 0);
  uint8_t model = 7;
  EXPECT_EQ(system.getModel(&model), aErrTimeout);
  EXPECT_EQ(model, 7);
}

// With the module silent, the read times out and the output keeps its prior value 7.
TEST_F(ModuleTest, ASilentModuleTimesOut) {
  start("127.0.0.28", sDevice(0x6000, 0x13, 2));
  Module module(2, 0);
  ASSERT_EQ(module.connectFromSpec(spec_), aErrNone);
  virtualmodule::Faults faults;
  faults.silent = true;
  core_->setFaults(faults);
  SystemClass system;
  system.init(&module, 0);
  uint32_t serial = 7;
  EXPECT_EQ(system.getSerialNumber(&serial), aErrTimeout);
  EXPECT_EQ(serial, 7u);
}

// A module that restarts closes its end of the connection; the module object must see it
// gone and get it back with reconnect.
TEST_F(ModuleTest, ARestartedModuleIsLostUntilReconnected) {
  start("127.0.0.32", sDevice(0x6200, 0x13, 2));
  Module module(2, 0);
  ASSERT_EQ(module.connectFromSpec(spec_), aErrNone);
  SystemClass system;
  system.init(&module, 0);

  // dropLink closes the server side. eventually waits for the client's reader to notice, after
  // which entity calls fail with aErrConnection instead of waiting for a timeout.
  core_->dropLink();
  ASSERT_TRUE(eventually([&] { return !module.isConnected(); }));
  uint8_t model = 0;
  EXPECT_EQ(system.getModel(&model), aErrConnection);

  // reconnect reuses the stored spec, and the same SystemClass works again without a new init.
  ASSERT_EQ(module.reconnect(), aErrNone);
  EXPECT_TRUE(module.isConnected());
  ASSERT_EQ(system.getModel(&model), aErrNone);
  EXPECT_EQ(model, 0x13);
}

// Reconnection is tried while the module is still away; a failed try must not keep the
// next one from reaching it once it is back.
TEST_F(ModuleTest, ReconnectAfterAFailedAttemptReachesTheModuleOnceItIsBack) {
  start("127.0.0.33", sDevice(0x6300, 0x13, 2));
  Module module(2, 0);
  ASSERT_EQ(module.connectFromSpec(spec_), aErrNone);

  // Destroying the server stops anything listening at the address, so both reconnect attempts fail
  // outright.
  server_.reset();
  ASSERT_TRUE(eventually([&] { return !module.isConnected(); }));
  EXPECT_EQ(module.reconnect(), aErrConnection);
  EXPECT_EQ(module.reconnect(), aErrConnection);

  // A new server on the same address and port; the earlier failed tries must not have left state
  // that blocks this attempt.
  server_ = std::make_unique<virtualmodule::TcpServer>(*core_, "127.0.0.33", spec_.port);
  ASSERT_EQ(module.reconnect(), aErrNone);
  SystemClass system;
  system.init(&module, 0);
  uint32_t serial = 0;
  ASSERT_EQ(system.getSerialNumber(&serial), aErrNone);
  EXPECT_EQ(serial, 0x6300u);
}

// A module object without address queries over a link to a scripted peer that has taken the
// link's start packet.
class ScriptedModuleTest : public ::testing::Test {
 protected:
  // acceptLink runs after connectFromSpec returns and must succeed before the test takes or sends
  // packets.
  void connect(const std::string& address) {
    peer = std::make_unique<ScriptedModulePeer>(address);
    ASSERT_EQ(module.connectFromSpec(peer->spec()), aErrNone);
    ASSERT_TRUE(peer->acceptLink());
  }
  std::unique_ptr<ScriptedModulePeer> peer;
  // Built with false so connecting keeps address 2 without asking the peer which address it
  // answers with.
  Module module{2, false, 0};
};

// Behind a router, another module answering a command of its own with the same leading bytes
// comes first; the loader's request takes the answer of the module it asked.
TEST_F(ScriptedModuleTest, RawRepliesAreTakenOnlyFromTheModuleAsked) {
  connect("127.0.0.40");
  Link& link = *module.getLink();
  const uint8_t prepare = 0x03;
  ASSERT_EQ(link.sendPacket(4, 0x5F, 1, &prepare), aErrNone);
  // Raw bytes as sent: address 4, length 2, then the payload 0x5F 0x03.
  EXPECT_EQ(peer->take(4), (Bytes{0x04, 0x02, 0x5F, 0x03}));
  // Two packets back to back: module 10 answers first with the same leading bytes 5F 07, then
  // module 4 answers.
  peer->send({0x0A, 0x03, 0x5F, 0x07, 0x01, 0x04, 0x03, 0x5F, 0x07, 0x00});
  const uint8_t match[] = {0x5F, 0x07};
  uint8_t length = sizeof(match);
  uint8_t payload[28] = {};
  // length goes in as the number of leading bytes to match and comes back as the payload length, 3
  // here.
  ASSERT_EQ(link.receivePacket(4, match, &length, payload), aErrNone);
  EXPECT_EQ(Bytes(payload, payload + length), (Bytes{0x5F, 0x07, 0x00}));
}

// Store slots and factory data are raw packets too: the same bytes from another module behind
// the router come first, and the answer of the module asked is the one taken.
TEST_F(ScriptedModuleTest, StoreAndFactoryRepliesAreTakenOnlyFromTheModuleAsked) {
  connect("127.0.0.42");
  Link& link = *module.getLink();

  size_t capacity = 0;
  auto store =
      std::async(std::launch::async, [&] { return link.storeSlotCapacity(4, 1, 2, &capacity); });
  // The call blocks until the peer answers, so it runs on std::async while the test thread reads
  // the request.
  EXPECT_EQ(peer->take(6), (Bytes{0x04, 0x04, 0x04, 0x01, 0x01, 0x02}));
  peer->send({0x0A, 0x06, 0x04, 0x01, 0x01, 0x02, 0x00, 0x10,  // module 10: 16 bytes
              0x04, 0x06, 0x04, 0x01, 0x01, 0x02, 0x01, 0x00});
  EXPECT_EQ(store.get(), aErrNone);
  // Module 10's 0x0010 is skipped; module 4's big-endian 0x01 0x00 gives 256.
  EXPECT_EQ(capacity, 0x100u);

  uint8_t data[8] = {};
  size_t length = 0;
  auto factory = std::async(
      std::launch::async, [&] { return link.getFactoryData(4, 0x01, data, sizeof data, &length); });
  EXPECT_EQ(peer->take(4), (Bytes{0x04, 0x02, 0x5E, 0x41}));
  peer->send({0x0A, 0x04, 0x5E, 0x01, 'N', 'O',  // module 10
              0x04, 0x04, 0x5E, 0x01, 'O', 'K'});
  // After taking module 4's reply, getFactoryData sends a second request and returns only once
  // that request is answered.
  EXPECT_EQ(peer->take(6), (Bytes{0x04, 0x04, 0x5E, 0x20, 0x00, 0x02}));
  peer->send({0x04, 0x02, 0x5E, 0x00});
  EXPECT_EQ(factory.get(), aErrNone);
  EXPECT_EQ(std::string(data, data + length), "OK");
}

// The module goes while a request waits for its answer: the caller learns that the link is
// gone, not that the module kept quiet.
TEST_F(ScriptedModuleTest, ALinkLostDuringAWaitIsALinkErrorNotATimeOut) {
  connect("127.0.0.41");
  const uint8_t bytes[] = {0x55};
  auto echo = std::async(std::launch::async, [&] { return module.debug(bytes, sizeof bytes); });
  // Debug echo request as it goes on the wire: address 2, length 2, payload 0x17 0x55.
  EXPECT_EQ(peer->take(4), (Bytes{0x02, 0x02, 0x17, 0x55}));
  peer->disconnect();
  // The peer closes before replying, and the waiting call returns aErrConnection, not aErrTimeout.
  EXPECT_EQ(echo.get(), aErrConnection);
}

}  // namespace
