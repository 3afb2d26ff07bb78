/*
 * Tests UpdaterEntity's module-loader requests against a ScriptedModulePeer reached over loopback
 * TCP. SetUp connects a Module, and each test runs an entity operation on its own thread while
 * play walks a Script. For each Exchange, the peer reads exactly the expected request bytes and
 * sends the prepared reply, or sends nothing so that the host times out. Once the operation
 * returns, rest() disconnects and collects whatever the host sent afterwards, which must be only
 * the stop packet. Parameterised suites cover streaming runs and PREPARE replies; other tests
 * cover INIT, WRITE, LOAD with reconnection, REBOOT and requests refused before any traffic.
 */
#include "UpdaterEntity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "Eventually.h"
#include "Log.h"
#include "RecordingDisplay.h"
#include "ScriptedModulePeer.h"
#include "TraceCapture.h"

using Halvik::Zepric::Module;
using Bytes = ScriptedModulePeer::Bytes;

namespace {

// The address the peer reports during the handshake; it prefixes every request and reply.
constexpr uint8_t kAddress = 6;
constexpr uint8_t kUpgrade = 0x5F;
// Sub-command values, sent after kUpgrade in each request; replies echo one of them or STATUS.
enum : uint8_t {
  INIT = 0,
  DATA = 1,
  LOAD = 2,
  PREPARE = 3,
  SUM = 4,
  WRITE = 5,
  REBOOT = 6,
  STATUS = 7
};
const Bytes kStop = {0xAF, 0x01, 0x00};
const Bytes kAddressQuery = {0xAD, 0x00};
// The trace mask under which the loader's informational lines appear; cases traced with mask 0
// check lines that appear anyway.
constexpr uint32_t kLoaderTrace = DEBUG_Network_FIRM | DEBUG_Network;

// Links are shared by address, so every test talks to a module of its own.
std::string nextLoopbackAddress() {
  static int host = 60;
  return "127.0.0." + std::to_string(host++);
}

// One loader request as it travels: address, length, 0x5F, sub-command, payload.
Bytes toModule(uint8_t subCommand, const Bytes& payload = {}) {
  // The length byte counts kUpgrade and the sub-command along with the payload, so a DATA request
  // with 26 bytes has length 28.
  Bytes bytes = {kAddress, uint8_t(payload.size() + 2), kUpgrade, subCommand};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

Bytes fromModule(const Bytes& payload) {
  // In a reply, the length byte counts only the payload.
  Bytes bytes = {kAddress, uint8_t(payload.size())};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

Bytes bigEndian(uint32_t value, size_t bytes) {
  Bytes out;
  // i counts down from bytes-1 to 0, so the highest byte comes first: bigEndian(0x1234, 2) gives
  // {0x12, 0x34}.
  for (size_t i = bytes; i-- > 0;) out.push_back(uint8_t(value >> (8 * i)));
  return out;
}

Bytes statusReply(uint8_t status, const Bytes& rest = {}) {
  Bytes payload = {kUpgrade, STATUS, status};
  payload.insert(payload.end(), rest.begin(), rest.end());
  return fromModule(payload);
}

// A request the module is to see and its answer; no answer leaves the host to time out.
struct Exchange {
  Bytes fromHost;
  Bytes toHost;
};
using Script = std::vector<Exchange>;

void append(Script& script, const Script& more) {
  script.insert(script.end(), more.begin(), more.end());
}

// Image bytes spanning the whole byte range, so a sum of signed bytes would differ.
Bytes image(size_t length) {
  Bytes bytes(length);
  // The value wraps modulo 256: i=0 gives 0xA0 and i=3 gives 0x0F, so bytes above and below 0x80
  // both occur.
  for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(0xA0 + 37 * i);
  return bytes;
}

Bytes slice(const Bytes& bytes, size_t offset, size_t length) {
  // Nothing is bounds-checked; callers keep offset+length within bytes.
  return Bytes(bytes.begin() + offset, bytes.begin() + offset + length);
}

uint32_t byteSum(const Bytes& bytes) {
  uint32_t sum = 0;
  // Adds the bytes as unsigned values into a 32-bit total, the same way the expected SUM value is
  // computed.
  for (uint8_t byte : bytes) sum += byte;
  return sum;
}

Exchange data(const Bytes& piece, uint8_t answered) {
  // answered is the count the module claims to have taken; a count below the piece's size makes
  // the host resend that piece.
  return {toModule(DATA, piece), fromModule({kUpgrade, DATA, answered})};
}

// Every DATA request of one piece, each accepted in full.
Script streamed(const Bytes& piece) {
  Script script;
  // Pieces of at most 26 bytes: 60 bytes become 26, 26 and 8.
  for (size_t offset = 0; offset < piece.size(); offset += 26) {
    const Bytes part = slice(piece, offset, std::min<size_t>(26, piece.size() - offset));
    script.push_back(data(part, uint8_t(part.size())));
  }
  return script;
}

Exchange sum(uint32_t value, uint8_t status = 0) {
  // SUM carries no payload; the reply is a STATUS with the status byte followed by the 4-byte
  // big-endian sum.
  return {toModule(SUM), statusReply(status, bigEndian(value, 4))};
}

Bytes block(uint32_t address, const Bytes& imageBytes) {
  // A block starts with its load address in four big-endian bytes, followed by the image.
  Bytes bytes = bigEndian(address, 4);
  bytes.insert(bytes.end(), imageBytes.begin(), imageBytes.end());
  return bytes;
}

// An entity on a module at address 6, connected over TCP to a scripted module. Operations
// run on a thread of their own while the test plays the module's part.
class UpdaterEntityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test gets a fresh peer on a new address. Connecting runs on another thread because it
    // blocks until acceptHost answers the handshake.
    peer = std::make_unique<ScriptedModulePeer>(nextLoopbackAddress());
    const linkSpec spec = peer->spec(0x40F5849A);
    auto connecting = std::async(std::launch::async, [&] { return module.connectFromSpec(spec); });
    acceptHost();
    ASSERT_EQ(connecting.get(), aErrNone);
    ASSERT_EQ(module.getModuleAddress(), kAddress);
    // The third argument is the verify setting that the streaming cases change through their own
    // init.
    entity.init(&module, 0, true);
  }

  // Takes the host's connection the way a module does: start packet, then its address.
  void acceptHost() {
    ASSERT_TRUE(peer->acceptLink());
    // The host's first packet must be exactly kAddressQuery; the reply {kAddress, 0} gives the
    // address checked above.
    ASSERT_EQ(peer->take(kAddressQuery.size()), kAddressQuery);
    peer->send({kAddress, 0x00});
  }

  template <typename Operation>
  std::future<aErr> start(Operation operation) {
    // std::launch::async forces a new thread, so the operation can block on its socket while the
    // test thread plays the module.
    return std::async(std::launch::async, operation);
  }

  void play(const Script& script) {
    for (size_t i = 0; i < script.size(); ++i) {
      // take reads exactly the request's length, and a mismatch names the request's index; a
      // failing ASSERT returns only from play.
      ASSERT_EQ(peer->take(script[i].fromHost.size()), script[i].fromHost) << "request " << i;
      if (!script[i].toHost.empty()) peer->send(script[i].toHost);
    }
  }

  // Whatever else the host sent, up to its stop packet.
  Bytes rest() {
    // Disconnecting makes the host send its stop packet; takeUntilClosed collects everything until
    // the link closes.
    module.disconnect();
    return peer->takeUntilClosed();
  }

  std::unique_ptr<ScriptedModulePeer> peer;
  Module module{kAddress, 0};
  UpdaterEntity entity;
  RecordingDisplay display;
};

// ---- One streaming run of a loader block: DATA requests of 26 bytes at most, then SUM.

struct StreamCase {
  const char* name;
  Bytes image;
  bool verify;
  Script script;
  aErr result;
  uint32_t tracePackages;
  // Lines that must appear in the trace; notTraced lists lines that must not.
  std::vector<std::string> traced;
  std::vector<std::string> notTraced;
};

std::ostream& operator<<(std::ostream& out, const StreamCase& c) { return out << c.name; }

std::string hex8(uint32_t value) {
  char text[9];
  // Eight hex digits plus the terminating NUL fill the 9-byte buffer exactly.
  snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::vector<StreamCase> streamCases() {
  std::vector<StreamCase> cases;
  {
    const Bytes bytes = image(60);
    Script script = streamed(bytes);
    // With verify on, one SUM follows all the DATA requests, and its reply carries the matching
    // byte sum.
    script.push_back(sum(byteSum(bytes)));
    cases.push_back(
        {"SixtyBytesAs26And26And8ThenOneSum",
         bytes,
         true,
         script,
         aErrNone,
         kLoaderTrace,
         {"[00] [" + hex8(byteSum(bytes)) + " == " + hex8(byteSum(bytes)) + "][3 blocks]"},
         {}});
  }
  {
    const Bytes bytes = image(30);
    // The first reply claims 25 of 26 bytes, so the same 26 bytes go out again; the final sum
    // still covers the 30 bytes only once.
    Script script = {data(slice(bytes, 0, 26), 25), data(slice(bytes, 0, 26), 26),
                     data(slice(bytes, 26, 4), 4), sum(byteSum(bytes))};
    cases.push_back({"ShortCountResendsThePieceAndSumsItOnce",
                     bytes,
                     true,
                     script,
                     aErrNone,
                     kLoaderTrace,
                     {"\nNETWORK: Invalid upgrade transfer response [25 != 26].\n",
                      "[00] [" + hex8(byteSum(bytes)) + " == "},
                     {}});
  }
  {
    const Bytes bytes = image(26);
    // Every try is answered 25, so after three resends the run fails with aErrPacket, and no SUM
    // is sent ("Validation" is absent).
    Script script(4, data(bytes, 25));  // the first try and three resends
    cases.push_back({"ResendsAreBounded",
                     bytes,
                     true,
                     script,
                     aErrPacket,
                     kLoaderTrace,
                     {"Giving up after 3 resends of 26 bytes"},
                     {"Validation"}});
  }
  {
    const Bytes bytes = image(10);
    Script script = streamed(bytes);
    // A module sum one above the host's sum fails with aErrInvalidOption; under mask 0 the
    // mismatch is still traced, and the transfer lines are not.
    script.push_back(sum(byteSum(bytes) + 1));
    cases.push_back({"SumOffByOneIsAlwaysTraced",
                     bytes,
                     true,
                     script,
                     aErrInvalidOption,
                     0,
                     {"\nNETWORK: Unable to validate transfer [00] [" + hex8(byteSum(bytes)) +
                      " != " + hex8(byteSum(bytes) + 1) + "].\n"},
                     {"Block Transfer"}});
  }
  {
    const Bytes bytes = image(10);
    Script script = streamed(bytes);
    // The right sum with status 3 still fails.
    script.push_back(sum(byteSum(bytes), 3));
    cases.push_back({"SumWithErrorStatusFails",
                     bytes,
                     true,
                     script,
                     aErrInvalidOption,
                     0,
                     {"Unable to validate transfer [03]"},
                     {}});
  }
  {
    const Bytes bytes = image(10);
    Script script = streamed(bytes);
    // Status 0 but no four sum bytes: the reply is incomplete and is not accepted.
    script.push_back({toModule(SUM), fromModule({kUpgrade, STATUS, 0})});
    cases.push_back({"SumReplyWithoutTheSumFails",
                     bytes,
                     true,
                     script,
                     aErrInvalidOption,
                     0,
                     {"Unable to validate transfer"},
                     {}});
  }
  {
    const Bytes bytes = image(10);
    Script script = streamed(bytes);
    // The SUM goes unanswered, so the host times out and returns aErrPacket.
    script.push_back({toModule(SUM), {}});
    cases.push_back({"UnansweredSumFails",
                     bytes,
                     true,
                     script,
                     aErrPacket,
                     kLoaderTrace,
                     {"\nNETWORK(STATUS): No reply when initializing upgrade.\n"},
                     {}});
  }
  {
    const Bytes bytes = image(40);
    cases.push_back({"UnansweredDataEndsTheRun",
                     bytes,
                     true,
                     {{toModule(DATA, slice(bytes, 0, 26)), {}}},
                     aErrPacket,
                     kLoaderTrace,
                     {"\nNETWORK(DATA): No reply when initializing upgrade.\n",
                      "\nNETWORK: transferred 0 of 40 bytes\n"},
                     {"Validation"}});
  }
  {
    const Bytes bytes = image(10);
    // With verify off, the script holds only DATA requests and no SUM is expected.
    cases.push_back({"WithoutVerifyNoSumIsSent",
                     bytes,
                     false,
                     streamed(bytes),
                     aErrNone,
                     kLoaderTrace,
                     {"\nNETWORK: transferred 10 of 10 bytes\n"},
                     {"Validation"}});
  }
  return cases;
}

class LoaderTransferTest : public UpdaterEntityTest,
                           public ::testing::WithParamInterface<StreamCase> {};

TEST_P(LoaderTransferTest, StreamsTheImageAfterTheAddress) {
  const StreamCase& c = GetParam();
  entity.init(&module, 0, c.verify);
  TraceCapture trace(c.tracePackages);
  // The loader block puts the address 0x10000000 ahead of the image, as LoaderTransfer expects.
  const Bytes loaderBlock = block(0x10000000, c.image);
  auto transfer = start(
      [&] { return entity.LoaderTransfer(loaderBlock.data(), uint32_t(loaderBlock.size())); });
  play(c.script);
  EXPECT_EQ(transfer.get(), c.result);
  // After the script, only the stop packet may follow, so no extra resend or SUM went out.
  EXPECT_EQ(rest(), kStop) << "nothing more may go out";
  for (const std::string& line : c.traced) EXPECT_TRUE(trace.has(line)) << line;
  for (const std::string& line : c.notTraced) EXPECT_FALSE(trace.has(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderTransferTest, ::testing::ValuesIn(streamCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Firmware: pieces of the loader's block size, each streamed, validated and written.

Script firmwarePiece(const Bytes& piece, uint8_t writeStatus = 0) {
  // A firmware piece is streamed, summed, then written by a WRITE request that carries the piece
  // length as two big-endian bytes.
  Script script = streamed(piece);
  script.push_back(sum(byteSum(piece)));
  script.push_back(
      {toModule(WRITE, bigEndian(uint32_t(piece.size()), 2)), statusReply(writeStatus)});
  return script;
}

TEST_F(UpdaterEntityTest, FirmwareGoesOutInPiecesOfTheBlockSizeEachWritten) {
  const Bytes bytes = image(1000);
  const Bytes firmware = block(0x00080000, bytes);
  Script script;
  // 1000 bytes at a block size of 256 become three pieces of 256 and a last one of 232.
  for (size_t offset : {0, 256, 512}) append(script, firmwarePiece(slice(bytes, offset, 256)));
  append(script, firmwarePiece(slice(bytes, 768, 232)));

  TraceCapture trace(kLoaderTrace);
  auto transfer = start([&] {
    return entity.FirmwareTransfer(firmware.data(), uint32_t(firmware.size()), 256, display);
  });
  play(script);
  EXPECT_EQ(transfer.get(), aErrNone);
  EXPECT_EQ(rest(), kStop);
  EXPECT_EQ(display.progressShown, (std::vector<bool>{true, false}));
  // The fractions count the 4-byte address too: 4+256 gives 260 of 1004 after the first piece, and
  // the run ends at 1.0.
  EXPECT_EQ(display.progress, (std::vector<double>{260.0 / 1004, 516.0 / 1004, 772.0 / 1004, 1.0}));
  EXPECT_TRUE(trace.has("NETWORK: Firmware Transfer (addr=00080000, len=1000)\n"));
  EXPECT_TRUE(trace.has("NETWORK: Firmware Write {cmdUPGRADE, val_UPGRADE_WRITE, 232}\n\n"));
  EXPECT_TRUE(trace.has("NETWORK: transferred 1004 of 1004 bytes\n"));
}

TEST_F(UpdaterEntityTest, RefusedWriteEndsTheFirmwareTransfer) {
  const Bytes bytes = image(300);
  const Bytes firmware = block(0x00080000, bytes);
  TraceCapture trace(0);
  auto transfer = start([&] {
    return entity.FirmwareTransfer(firmware.data(), uint32_t(firmware.size()), 256, display);
  });
  // The first write is answered with status 2, so the second piece must never be sent.
  play(firmwarePiece(slice(bytes, 0, 256), 2));
  EXPECT_EQ(transfer.get(), aErrInvalidOption);
  EXPECT_EQ(rest(), kStop) << "no piece after a refused write";
  EXPECT_EQ(display.progressShown, (std::vector<bool>{true, false}));
  // Under trace mask 0, this is the only line the failure leaves.
  EXPECT_EQ(trace.text(), "NETWORK: Failed to transfer firmware\n");
}

// ---- PREPARE: flags and address out, the block size back.

struct PrepareCase {
  const char* name;
  Bytes reply;  // none: the loader stays silent
  aErr result;
  uint16_t blockSize;
  const char* traced;
};

class TransferPrepareTest : public UpdaterEntityTest,
                            public ::testing::WithParamInterface<PrepareCase> {};

TEST_P(TransferPrepareTest, AnnouncesTheBlockAndTakesTheBlockSize) {
  const PrepareCase& c = GetParam();
  // The address 0x00012345 goes out as 00 01 23 45 after the flags byte 0x05. The trace shows it
  // in decimal as 74565, and the length as 12 (4 address bytes plus 8 image bytes).
  const Bytes firmware = block(0x00012345, image(8));
  TraceCapture trace(kLoaderTrace);
  // The value 77 is only overwritten when a reply is accepted, so every failing case expects 77
  // back.
  uint16_t blockSize = 77;
  auto prepare = start([&] {
    return entity.TransferPrepare(firmware.data(), uint32_t(firmware.size()), 0x05, &blockSize);
  });
  play({{toModule(PREPARE, {0x05, 0x00, 0x01, 0x23, 0x45}), c.reply}});
  EXPECT_EQ(prepare.get(), c.result);
  EXPECT_EQ(blockSize, c.blockSize);
  EXPECT_TRUE(trace.has("NETWORK: TransferPrepare(..., 12, 05, 77)\n"));
  EXPECT_TRUE(trace.has(
      "NETWORK: TransferPrepare {cmdUPGRADE, val_UPGRADE_PREPARE, 05, [00 01 23 45]} \n"));
  EXPECT_TRUE(trace.has("NETWORK: Address: 74565\n"));
  EXPECT_TRUE(trace.has(c.traced)) << c.traced;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, TransferPrepareTest,
    ::testing::Values(
        PrepareCase{"Accepted", statusReply(0, {0x01, 0x00}), aErrNone, 256,
                    "NETWORK: Loader validated firmware init [256 block size]\n"},
        PrepareCase{"ErrorStatus", statusReply(1, {0x01, 0x00}), aErrInvalidOption, 77,
                    "NETWORK: Invalid or error reply when initializing loader for firmware.\n"},
        PrepareCase{"BlockSizeZero", statusReply(0, {0x00, 0x00}), aErrInvalidOption, 77,
                    "without a block size"},
        PrepareCase{"NoBlockSize", statusReply(0), aErrInvalidOption, 77, "without a block size"},
        PrepareCase{"Unanswered", {}, aErrTimeout, 77, "NETWORK: Address: "}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- INIT, WRITE on its own, LOAD and REBOOT.

TEST_F(UpdaterEntityTest, InitNeedsTheLoadBase) {
  TraceCapture trace(kLoaderTrace);
  auto init = start([&] { return entity.LoaderInit(); });
  // The four bytes after INIT are the load base, 0x10000000, which is traced as 268435456.
  play({{toModule(INIT), fromModule({kUpgrade, INIT, 0x10, 0x00, 0x00, 0x00})}});
  EXPECT_EQ(init.get(), aErrNone);
  EXPECT_TRUE(trace.has("NETWORK: load base = 268435456 [10000000]\n"));

  init = start([&] { return entity.LoaderInit(); });
  // Only three base bytes make this reply five bytes long, one short of what INIT needs.
  play({{toModule(INIT), fromModule({kUpgrade, INIT, 0x10, 0x00, 0x00})}});
  EXPECT_EQ(init.get(), aErrPacket) << "a reply of 5 bytes is too short";
}

TEST_F(UpdaterEntityTest, WriteWithoutStatusIsRefused) {
  auto write = start([&] { return entity.FirmwareWrite(0x1234); });
  // The STATUS reply ends before its status byte.
  play({{toModule(WRITE, {0x12, 0x34}), fromModule({kUpgrade, STATUS})}});
  EXPECT_EQ(write.get(), aErrInvalidOption);
}

TEST_F(UpdaterEntityTest, LoadAnsweredAtOnce) {
  TraceCapture trace(kLoaderTrace);
  auto load = start([&] { return entity.LoaderStart(); });
  play({{toModule(LOAD), fromModule({kUpgrade, LOAD})}});
  EXPECT_EQ(load.get(), aErrNone);
  EXPECT_TRUE(trace.has("NETWORK: Loader validated start\n"));
}

// The module restarts into its loader without answering, then answers on the new connection.
TEST_F(UpdaterEntityTest, LoadAnsweredAfterTheModuleCameBack) {
  TraceCapture trace(kLoaderTrace);
  auto load = start([&] { return entity.LoaderStart(); });
  // The module drops the link without replying, as it would when restarting into its loader; the
  // LOAD reply then comes on the reconnected link.
  play({{toModule(LOAD), {}}});
  peer->disconnect();
  acceptHost();
  peer->send(fromModule({kUpgrade, LOAD}));
  EXPECT_EQ(load.get(), aErrNone);
  EXPECT_TRUE(module.isConnected());
  EXPECT_TRUE(trace.has("NETWORK: Attempting to reconnect. Attempt: 1 of 5\n"));
  EXPECT_TRUE(trace.has("NETWORK: Reconnected to device\n"));
  EXPECT_TRUE(trace.has("NETWORK: Loader validated start (Reconnect)\n"));
}

TEST_F(UpdaterEntityTest, LoadFromAModuleThatNeverComesBackTimesOut) {
  TraceCapture trace(kLoaderTrace);
  auto load = start([&] { return entity.LoaderStart(); });
  play({{toModule(LOAD), {}}});
  // The listener is closed first, so every reconnect attempt fails, both with the serial and with
  // the default one.
  peer->closeListener();
  peer->disconnect();
  EXPECT_EQ(load.get(), aErrTimeout);
  EXPECT_TRUE(trace.has("NETWORK: Attempting to reconnect. Attempt: 5 of 5\n"));
  EXPECT_TRUE(trace.has("NETWORK: Attempting to reconnect DEFAULT sn. Attempt: 5 of 5\n"));
  EXPECT_TRUE(trace.has("NETWORK: Invalid or reply when starting loader. ["));
}

// Tells the test when the host has begun to wait for the module to go.
class SpinnerWatch : public RecordingDisplay {
 public:
  // Forwards each call to the recorder and keeps its label. On the first active spinner it fulfils
  // the promise; the flag stops a second set_value, which would throw.
  void update_spinner(bool active, const char* label) override {
    RecordingDisplay::update_spinner(active, label);
    labels.push_back(label ? label : "");
    if (active && !waiting_) {
      waiting_ = true;
      waiting.set_value();
    }
  }
  std::promise<void> waiting;
  std::vector<std::string> labels;

 private:
  bool waiting_ = false;
};

TEST_F(UpdaterEntityTest, RebootWaitsForTheLinkToDrop) {
  SpinnerWatch spinner;
  auto reboot = start([&] { return entity.LoaderReboot(spinner); });
  play({{toModule(REBOOT), {}}});
  ASSERT_EQ(spinner.waiting.get_future().wait_for(std::chrono::seconds(5)),
            std::future_status::ready);
  // The drop comes only after the host has started waiting, so the host sees it as the restart.
  peer->disconnect();  // the module restarts
  EXPECT_EQ(reboot.get(), aErrNone);
  EXPECT_FALSE(module.isConnected());
  EXPECT_FALSE(spinner.spinner.back()) << "the spinner is cleared";
  // Every spinner call, whether setting or clearing, carries the same label.
  for (const std::string& label : spinner.labels) EXPECT_EQ(label, "Verifying Update");
  EXPECT_TRUE(spinner.Texts(UpdaterDisplayInterface::ERROR).empty());
}

TEST_F(UpdaterEntityTest, RebootOfAModuleThatStaysConnectedFails) {
  // Shortens the wait for the link to drop; the peer never disconnects, so the reboot times out
  // and an error is shown.
  entity.setRebootWait(1000);
  auto reboot = start([&] { return entity.LoaderReboot(display); });
  play({{toModule(REBOOT), {}}});
  EXPECT_EQ(reboot.get(), aErrTimeout);
  EXPECT_TRUE(module.isConnected());
  ASSERT_GE(display.spinner.size(), 2u);
  EXPECT_TRUE(display.spinner.front());
  EXPECT_FALSE(display.spinner.back());
  EXPECT_EQ(display.Texts(UpdaterDisplayInterface::ERROR),
            (std::vector<std::string>{"Module did not restart after the update"}));
}

// ---- Requests that can't be made go nowhere.

TEST_F(UpdaterEntityTest, RefusalsWithoutTraffic) {
  // Three bytes cannot hold the 4-byte address, so both block operations return aErrParam before
  // sending anything.
  const uint8_t shortBlock[3] = {0, 1, 2};
  uint16_t blockSize = 0;
  EXPECT_EQ(entity.TransferPrepare(shortBlock, sizeof shortBlock, 0, &blockSize), aErrParam);
  EXPECT_EQ(entity.LoaderTransfer(shortBlock, sizeof shortBlock), aErrParam);
  const Bytes firmware = block(0, image(10));
  EXPECT_EQ(entity.FirmwareTransfer(firmware.data(), uint32_t(firmware.size()), 0, display),
            aErrParam)
      << "a block size of 0 could never finish";
  // This entity was never given a module through init, so its requests return aErrResource.
  UpdaterEntity unbound;
  EXPECT_EQ(unbound.LoaderInit(), aErrResource);
  EXPECT_EQ(unbound._reconnect(0), aErrResource);
  // Only the stop packet reaches the peer, so none of the refused calls produced any traffic.
  EXPECT_EQ(rest(), kStop);
}

}  // namespace
