// The module side of the loader protocol (command 0x5F), driven with raw wire bytes by a host
// written from the protocol rules alone, in process over the core and over TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "Eventually.h"
#include "FirmwareMarker.h"
#include "HostSocket.h"
#include "LoaderAccess.h"
#include "ModuleCore.h"
#include "ProgramOptions.h"
#include "ScratchDir.h"
#include "ScriptedHost.h"
#include "TcpServer.h"
#include "WholeFile.h"

using namespace virtualmodule;
using Bytes = std::vector<uint8_t>;

namespace {

// The loader protocol is exercised at module address 2.
constexpr uint8_t kAddress = 2;
constexpr uint32_t kOwnSerial = 0x40F5849A;
constexpr uint32_t kOwnBuild = 77;
// INIT reports this load base, and PREPAREs of loader blocks target it.
constexpr uint32_t kLoaderAddress = 0x10000000;

// Small enough that the limits are a few packets away.
constexpr uint32_t kFlashBase = 0x8000;
// The flash spans 0x8000 to 0x8FFF.
constexpr uint32_t kFlashSize = 0x1000;
constexpr uint16_t kBlockSize = 8;
// 32 bytes of RAM: a full 26-byte DATA packet fits, but 7 more would make 33 and are refused.
constexpr uint32_t kRamSize = 32;

DeviceModel sampleDevice() {
  DeviceModel device;
  device.serialNumber = kOwnSerial;
  device.build = kOwnBuild;
  device.version = {1, 2, 3};
  return device;
}

LoaderSettings smallLoader() {
  LoaderSettings settings;
  settings.flashBase = kFlashBase;
  settings.flashSize = kFlashSize;
  settings.blockSize = kBlockSize;
  settings.ramSize = kRamSize;
  return settings;
}

// The length byte counts the command and sub-command bytes, so a bare INIT is {2, 2, 0x5F, sub}.
Bytes request(uint8_t subCommand, const Bytes& args = {}) {
  Bytes packet = {kAddress, uint8_t(2 + args.size()), kLoaderCommand, subCommand};
  packet.insert(packet.end(), args.begin(), args.end());
  return packet;
}

// Big-endian with the given width: be(0x8000, 4) gives 00 00 80 00.
Bytes be(uint32_t value, unsigned width) {
  Bytes bytes;
  for (unsigned i = width; i > 0; --i) bytes.push_back(uint8_t(value >> (8 * (i - 1))));
  return bytes;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kInit = request(loaderRequest::init);
const Bytes kSum = request(loaderRequest::sum);
const Bytes kLoad = request(loaderRequest::load);
const Bytes kReboot = request(loaderRequest::reboot);
// PREPARE carries one flags byte, then the 4-byte address.
Bytes prepare(uint32_t address, uint8_t flags = 0) {
  return request(loaderRequest::prepare, concat({flags}, be(address, 4)));
}
Bytes data(const Bytes& bytes) { return request(loaderRequest::data, bytes); }
Bytes write(uint16_t count) { return request(loaderRequest::write, be(count, 2)); }

// Status replies have length 3 (command, status sub-command, value) plus whatever follows.
Bytes status(uint8_t value, const Bytes& rest = {}) {
  return concat({kAddress, uint8_t(3 + rest.size()), kLoaderCommand, loaderRequest::status, value},
                rest);
}
Bytes prepared(uint16_t blockSize = kBlockSize, uint8_t value = 0) {
  return status(value, be(blockSize, 2));
}
Bytes sumReply(uint32_t sum) { return status(0, be(sum, 4)); }
// A DATA reply echoes the DATA sub-command with the number of bytes the module accepted.
Bytes taken(uint8_t count) { return {kAddress, 3, kLoaderCommand, loaderRequest::data, count}; }
const Bytes kLoadReply = {kAddress, 2, kLoaderCommand, loaderRequest::load};

// Starting from 0u sums in 32 bits without wrapping per byte: 1 + 2 + 0xFF + 0x80 = 0x182.
uint32_t byteSum(const Bytes& bytes) { return std::accumulate(bytes.begin(), bytes.end(), 0u); }

// One module with its loader and a scripted host on its link.
struct Bench {
  // The loader is configured and given its faults before any request reaches the core.
  explicit Bench(const LoaderSettings& settings = smallLoader(), const LoaderFaults& faults = {})
      : core(sampleDevice()), host(core), loader(core) {
    loader.configure(settings);
    loader.setFaults(faults);
  }

  // Sends each request and returns every packet the module wrote meanwhile.
  std::vector<Bytes> exchange(const std::vector<Bytes>& requests) {
    std::vector<Bytes> replies;
    for (const Bytes& packet : requests) {
      host.send(packet);
      for (Bytes& reply : host.takePackets()) replies.push_back(std::move(reply));
    }
    return replies;
  }

  // LOAD, and the host back on the link once the module has restarted into its loader.
  void enterLoader() {
    exchange({kLoad});
    reconnect();
  }

  // What the module says by itself when the host starts the link again.
  std::vector<Bytes> reconnect() {
    // The LOAD restart dropped the host, so it must reattach and start the link again before any
    // loader request.
    host.reattach();
    host.startLink();
    return host.takePackets();
  }

  // DATA packets of at most 26 bytes, each expected to be taken whole.
  void stream(const Bytes& bytes) {
    // 26 data bytes per packet make the length 2 + 26 = 28, the largest a packet may have.
    for (size_t at = 0; at < bytes.size(); at += 26) {
      const Bytes part(bytes.begin() + long(at),
                       bytes.begin() + long(std::min(bytes.size(), at + 26)));
      ASSERT_EQ(exchange({data(part)}), std::vector<Bytes>{taken(uint8_t(part.size()))});
    }
  }

  ModuleCore core;
  ScriptedHost host;
  LoaderAccess loader;
};

struct ExchangeCase {
  const char* what;
  bool loaderRunning;  // the module has restarted into its loader first
  std::vector<Bytes> requests;
  std::vector<Bytes> replies;
  LoaderFaults faults = {};
  int drops = 0;
};

// Cases that enter the loader first expect one more drop, from the restart that LOAD causes.
void runExchangeCases(const std::vector<ExchangeCase>& cases) {
  for (const auto& c : cases) {
    Bench bench(smallLoader(), c.faults);
    if (c.loaderRunning) bench.enterLoader();
    EXPECT_EQ(bench.exchange(c.requests), c.replies) << c.what;
    // A loader case that sets drops adds its own drops on top of that one.
    EXPECT_EQ(bench.host.drops(), c.drops + (c.loaderRunning ? 1 : 0)) << c.what;
  }
}

}  // namespace

TEST(VirtualModuleLoader, AnswersEachRequestWhileItsOwnFirmwareRuns) {
  const Bytes full(26, 1);
  // Traces: 26 + 7 = 33 bytes overflow the 32-byte RAM, so the second DATA is taken(0). A 3-byte
  // address is refused with 14. WRITE before the loader runs gets 7. LOAD drops the link once.
  runExchangeCases({
      {"INIT answers the load base",
       false,
       {kInit},
       {{kAddress, 6, 0x5F, 0x00, 0x10, 0x00, 0x00, 0x00}}},
      {"PREPARE of a loader block answers the block size",
       false,
       {prepare(kLoaderAddress, 2)},
       {prepared()}},
      {"PREPARE without its whole address is refused",
       false,
       {request(loaderRequest::prepare, {0, 1, 2})},
       {prepared(kBlockSize, 14)}},
      {"DATA after PREPARE is taken whole",
       false,
       {prepare(kLoaderAddress), data({1, 2, 3})},
       {prepared(), taken(3)}},
      {"DATA with nothing prepared is not taken", false, {data({1})}, {taken(0)}},
      {"DATA beyond the RAM is not taken",
       false,
       {prepare(kLoaderAddress), data(full), data({1, 2, 3, 4, 5, 6, 7})},
       {prepared(), taken(26), taken(0)}},
      {"SUM adds every byte DATA brought since PREPARE",
       false,
       {prepare(kLoaderAddress), data({1, 2, 0xFF}), data({0x80}), kSum},
       {prepared(), taken(3), taken(1), sumReply(0x182)}},
      {"SUM starts over after a SUM",
       false,
       {prepare(kLoaderAddress), data({5}), kSum, data({7}), kSum},
       {prepared(), taken(1), sumReply(5), taken(1), sumReply(7)}},
      {"PREPARE starts the sum over",
       false,
       {prepare(kLoaderAddress), data({5}), prepare(kLoaderAddress), kSum},
       {prepared(), taken(1), prepared(), sumReply(0)}},
      {"WRITE is refused until the loader runs",
       false,
       {prepare(kLoaderAddress), data({1}), write(1)},
       {prepared(), taken(1), status(7)}},
      {"LOAD is answered, then the module restarts", false, {kLoad}, {kLoadReply}, {}, 1},
      {"REBOOT is not answered; the module restarts", false, {kReboot}, {}, {}, 1},
      {"an unknown sub-command is not answered", false, {request(9)}, {}},
      {"a bare command byte is not answered", false, {{kAddress, 1, 0x5F}}, {}},
  });
}

TEST(VirtualModuleLoader, AnswersEachRequestOnceItsLoaderRuns) {
  const Bytes block = {1, 2, 3, 4, 5, 6, 7, 8};
  // Traces: 0x8FFF is inside the flash, while 0x9000 and 0x7FFF are refused with 13. WRITE of 8 at
  // 0x8FFC would end at 0x9004, past 0x9000. With blocks of 8, a ninth DATA byte before a WRITE is
  // refused.
  runExchangeCases({
      {"PREPARE inside the flash", true, {prepare(kFlashBase)}, {prepared()}},
      {"PREPARE at the last flash byte",
       true,
       {prepare(kFlashBase + kFlashSize - 1)},
       {prepared()}},
      {"PREPARE past the flash is refused",
       true,
       {prepare(kFlashBase + kFlashSize)},
       {prepared(kBlockSize, 13)}},
      {"PREPARE below the flash is refused",
       true,
       {prepare(kFlashBase - 1)},
       {prepared(kBlockSize, 13)}},
      {"DATA beyond one block before a WRITE is not taken",
       true,
       {prepare(kFlashBase), data(block), data({9})},
       {prepared(), taken(8), taken(0)}},
      {"WRITE of the bytes received",
       true,
       {prepare(kFlashBase), data({1, 2, 3}), write(3)},
       {prepared(), taken(3), status(0)}},
      {"WRITE of more than was received is refused",
       true,
       {prepare(kFlashBase), data({1, 2}), write(3)},
       {prepared(), taken(2), status(14)}},
      {"WRITE past the end of the flash is refused",
       true,
       {prepare(kFlashBase + kFlashSize - 4), data(block), write(8)},
       {prepared(), taken(8), status(13)}},
      {"WRITE with nothing prepared is refused", true, {write(0)}, {status(7)}},
      {"WRITE without its count is refused",
       true,
       {prepare(kFlashBase), request(loaderRequest::write, {1})},
       {prepared(), status(14)}},
      {"SUM starts over after a WRITE",
       true,
       {prepare(kFlashBase), data({1, 2}), write(2), data({3}), kSum},
       {prepared(), taken(2), status(0), taken(1), sumReply(3)}},
      {"DATA after a refused PREPARE is not taken",
       true,
       {prepare(0), data({1})},
       {prepared(kBlockSize, 13), taken(0)}},
  });
}

TEST(VirtualModuleLoader, WriteTakesTheLastBytesReceivedAndMovesOn) {
  Bench bench;
  bench.enterLoader();
  // write(2) takes the last two bytes received, 3 and 4, to 0x8010. The next WRITE carries on at
  // 0x8012 with 5 and 6.
  bench.exchange(
      {prepare(kFlashBase + 0x10), data({1, 2, 3, 4}), write(2), data({5, 6}), write(2)});
  // Flash that was never written reads as 0xFF.
  EXPECT_EQ(bench.loader.flash(kFlashBase + 0x10, 5), (Bytes{3, 4, 5, 6, 0xFF}));
  // Nothing below the first write was touched: it reads as erased flash.
  EXPECT_EQ(bench.loader.flash(), concat(Bytes(0x10, 0xFF), {3, 4, 5, 6}));
  // Addresses below the flash base also read as erased.
  EXPECT_EQ(bench.loader.flash(kFlashBase - 2, 2), (Bytes{0xFF, 0xFF}));
}

TEST(VirtualModuleLoader, AWholeUpdateLeavesTheImageInFlashAndTheModuleOnItsBuild) {
  birdwriter::FirmwareOptions options;
  options.build = 4321;
  options.version = "2.3.17";
  options.imageSize = 1000;
  options.marker = true;
  const Bytes image = birdwriter::FirmwareImage(options);
  // A 60-byte loader image is streamed as DATA packets of 26, 26 and 8.
  const Bytes loaderImage = birdwriter::ImageBytes(60, 2);

  LoaderSettings settings;  // flash at 0, blocks of 256
  Bench bench(settings);
  EXPECT_EQ(bench.exchange({kInit, prepare(kLoaderAddress, 2)}),
            (std::vector<Bytes>{{kAddress, 6, 0x5F, 0x00, 0x10, 0x00, 0x00, 0x00}, prepared(256)}));
  bench.stream(loaderImage);
  EXPECT_EQ(bench.exchange({kSum, kLoad}),
            (std::vector<Bytes>{sumReply(byteSum(loaderImage)), kLoadReply}));
  EXPECT_EQ(bench.host.restarts(), 1);
  EXPECT_TRUE(bench.host.cameBack());
  EXPECT_TRUE(bench.loader.loaderRunning());
  // Its LOAD reply already went out, so the loader says nothing when the link starts again.
  EXPECT_TRUE(bench.reconnect().empty()) << "LOAD was answered already";

  ASSERT_EQ(bench.exchange({prepare(0)}), std::vector<Bytes>{prepared(256)});
  for (size_t at = 0; at < image.size(); at += 256) {
    const Bytes piece(image.begin() + long(at),
                      image.begin() + long(std::min(image.size(), at + 256)));
    bench.stream(piece);
    // Every piece's SUM must match the host's byte sum before its WRITE is sent.
    ASSERT_EQ(bench.exchange({kSum, write(uint16_t(piece.size()))}),
              (std::vector<Bytes>{sumReply(byteSum(piece)), status(0)}));
  }
  // REBOOT gets no reply, only the second restart.
  EXPECT_TRUE(bench.exchange({kReboot}).empty());
  EXPECT_EQ(bench.host.restarts(), 2);
  EXPECT_FALSE(bench.loader.loaderRunning());

  EXPECT_EQ(bench.loader.flash(), image);
  const std::vector<LoaderBlock> ram = bench.loader.ramBlocks();
  ASSERT_EQ(ram.size(), 1u);
  EXPECT_EQ(ram[0].address, kLoaderAddress);
  EXPECT_EQ(ram[0].flags, 2);
  EXPECT_EQ(ram[0].bytes, loaderImage);
  const Bytes subCommands = bench.loader.subCommands();
  EXPECT_EQ(std::count(subCommands.begin(), subCommands.end(), loaderRequest::write), 4);
  EXPECT_EQ(subCommands.back(), loaderRequest::reboot);

  // The restarted module reports the marker's build (build query) and version (system entity).
  bench.reconnect();
  // Build 4321 comes back as 00 00 10 E1, and version 2.3.17 as 0x23 00 00 0x11.
  EXPECT_EQ(bench.exchange({{kAddress, 2, 0x49, 0xFF}, {kAddress, 3, 0x03, 0x47, 0x20}}),
            (std::vector<Bytes>{{kAddress, 6, 0x49, 0xFF, 0x00, 0x00, 0x10, 0xE1},
                                {kAddress, 7, 0x03, 0x07, 0x00, 0x23, 0x00, 0x00, 0x11}}));
  // Flashing changes build and version but keeps the serial.
  EXPECT_EQ(bench.core.device(kAddress).serialNumber, kOwnSerial);
}

// A power cycle takes what lives in RAM and keeps the flash. A module cut off after LOAD comes
// back in its loader and, having no firmware build to run, answers the build query with 0 and
// its version as 0.0.0, never the build it was cut off from; one still on its own firmware
// comes back on it.
TEST(VirtualModuleLoader, APowerCycleKeepsTheFlashAndTheLoaderRunning) {
  const Bytes buildQuery = {kAddress, 2, 0x49, 0xFF};
  const Bytes versionRead = {kAddress, 3, 0x03, 0x47, 0x20};
  auto build = [](uint32_t value) { return concat({kAddress, 6, 0x49, 0xFF}, be(value, 4)); };
  auto version = [](uint32_t packed) {
    return concat({kAddress, 7, 0x03, 0x07, 0x00}, be(packed, 4));
  };

  // On its own firmware the module loses the streamed RAM block in the power cycle and returns on
  // build 77, version 1.2.3 = 0x12000003.
  Bench onFirmware;
  ASSERT_EQ(onFirmware.exchange({prepare(kLoaderAddress)}), std::vector<Bytes>{prepared()});
  onFirmware.stream({1, 2, 3});
  onFirmware.core.powerCycle();
  EXPECT_EQ(onFirmware.host.restarts(), 1);
  EXPECT_TRUE(onFirmware.host.cameBack());
  EXPECT_TRUE(onFirmware.loader.ramBlocks().empty());
  onFirmware.reconnect();
  EXPECT_EQ(onFirmware.exchange({buildQuery, versionRead}),
            (std::vector<Bytes>{build(kOwnBuild), version(0x12000003)}));

  // In the loader, 8 bytes reach the flash and 3 more stay pending. The power cycle keeps the 8
  // written bytes and loses the 3.
  Bench cutOff;
  cutOff.enterLoader();
  const Bytes written = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(cutOff.exchange({prepare(kFlashBase)}), std::vector<Bytes>{prepared()});
  cutOff.stream(written);
  ASSERT_EQ(cutOff.exchange({write(8)}), std::vector<Bytes>{status(0)});
  cutOff.stream({9, 10, 11});
  // Even before the power cycle, the loader reports build 0 and version 0.
  EXPECT_EQ(cutOff.exchange({buildQuery, versionRead}), (std::vector<Bytes>{build(0), version(0)}));
  cutOff.core.powerCycle();
  EXPECT_EQ(cutOff.host.restarts(), 2);
  EXPECT_TRUE(cutOff.host.cameBack());
  EXPECT_TRUE(cutOff.loader.loaderRunning());
  EXPECT_EQ(cutOff.loader.flash(), written);
  EXPECT_TRUE(cutOff.reconnect().empty());
  EXPECT_EQ(cutOff.exchange({buildQuery, versionRead}), (std::vector<Bytes>{build(0), version(0)}));
  // The piece in progress went with the power: nothing is prepared to write it.
  EXPECT_EQ(cutOff.exchange({write(3)}), std::vector<Bytes>{status(7)});
}

TEST(VirtualModuleLoader, DataFaultsShowOnTheWire) {
  LoaderFaults wrongOnce, wrongAlways, sumOff, refused, noBlock, drop, firmwareOnly, loaderOnly;
  wrongOnce.wrongDataCounts = 1;
  wrongAlways.wrongDataCounts = LoaderFaults::kAlways;
  sumOff.sumOffByOne = true;
  refused.prepareStatus = 5;
  noBlock.zeroBlockSize = true;
  drop.dropAfterData = 2;
  firmwareOnly.transfer = LoaderFaults::Transfer::FirmwarePieces;
  firmwareOnly.sumOffByOne = true;
  loaderOnly.transfer = LoaderFaults::Transfer::LoaderBlocks;
  loaderOnly.wrongDataCounts = LoaderFaults::kAlways;
  const Bytes piece = {1, 2, 3};
  // Traces: wrongOnce reports 2 for 3 and keeps none of them, then takes the resend, so SUM is 6.
  // wrongAlways never keeps any, so SUM is 0. sumOff answers 6 + 1 = 7. A drop after DATA 2 leaves
  // the second DATA unanswered.
  runExchangeCases({
      {"a count misreported once: the bytes are not taken, the resend is",
       false,
       {prepare(kLoaderAddress), data(piece), data(piece), kSum},
       {prepared(), taken(2), taken(3), sumReply(6)},
       wrongOnce},
      {"a count misreported always",
       false,
       {prepare(kLoaderAddress), data(piece), data(piece), kSum},
       {prepared(), taken(2), taken(2), sumReply(0)},
       wrongAlways},
      {"SUM off by one",
       false,
       {prepare(kLoaderAddress), data(piece), kSum},
       {prepared(), taken(3), sumReply(7)},
       sumOff},
      {"PREPARE refused with the status asked for, and nothing prepared",
       false,
       {prepare(kLoaderAddress), data(piece)},
       {prepared(kBlockSize, 5), taken(0)},
       refused},
      {"PREPARE announces a block size of 0",
       true,
       {prepare(kFlashBase), data(piece)},
       {prepared(0), taken(3)},
       noBlock},
      {"the link drops on the second DATA, which goes unanswered",
       false,
       {prepare(kLoaderAddress), data(piece), data(piece)},
       {prepared(), taken(3)},
       drop,
       1},
      {"firmware-only faults spare loader blocks",
       false,
       {prepare(kLoaderAddress), data(piece), kSum},
       {prepared(), taken(3), sumReply(6)},
       firmwareOnly},
      {"firmware-only faults hit firmware pieces",
       true,
       {prepare(kFlashBase), data(piece), kSum},
       {prepared(), taken(3), sumReply(7)},
       firmwareOnly},
      {"loader-only faults spare firmware pieces",
       true,
       {prepare(kFlashBase), data(piece)},
       {prepared(), taken(3)},
       loaderOnly},
  });
}

TEST(VirtualModuleLoader, RestartsGoAsAskedAndTheRebootReadsTheMarker) {
  struct Case {
    const char* what;
    LoaderFaults faults;
    bool markerInFlash;
    const Bytes& request;
    std::vector<Bytes> replies;
    bool restarts;
    bool comesBack;
    std::vector<Bytes> saidOnLinkStart;
    uint32_t serial;
    uint32_t build;
  };
  // Builds a LoaderFaults from defaults with one change applied, so each case differs from `none`
  // in a single field.
  auto with = [](auto change) {
    LoaderFaults faults;
    change(faults);
    return faults;
  };
  using Reply = LoaderFaults::LoadReply;
  const LoaderFaults none;
  const LoaderFaults afterRestart =
      with([](LoaderFaults& f) { f.loadReply = Reply::AfterRestart; });
  const LoaderFaults never = with([](LoaderFaults& f) { f.loadReply = Reply::Never; });
  const LoaderFaults goneAfterLoad = with([](LoaderFaults& f) { f.goneAfterLoad = true; });
  const LoaderFaults defaultSerial = with([](LoaderFaults& f) { f.defaultSerialInLoader = true; });
  const LoaderFaults ignored = with([](LoaderFaults& f) { f.rebootIgnored = true; });
  const LoaderFaults goneAfterReboot = with([](LoaderFaults& f) { f.goneAfterReboot = true; });
  const LoaderFaults oldFirmware = with([](LoaderFaults& f) { f.oldFirmwareAfterReboot = true; });
  const Case cases[] = {
      {"LOAD answered at once",
       none,
       false,
       kLoad,
       {kLoadReply},
       true,
       true,
       {},
       kOwnSerial,
       kOwnBuild},
      {"LOAD answered once the link is up again",
       afterRestart,
       false,
       kLoad,
       {},
       true,
       true,
       {kLoadReply},
       kOwnSerial,
       kOwnBuild},
      {"LOAD never answered, the module still restarts",
       never,
       false,
       kLoad,
       {},
       true,
       true,
       {},
       kOwnSerial,
       kOwnBuild},
      {"LOAD into a restart that never ends",
       goneAfterLoad,
       false,
       kLoad,
       {kLoadReply},
       true,
       false,
       {},
       kOwnSerial,
       kOwnBuild},
      {"LOAD brings the loader back as DEADDEAD",
       defaultSerial,
       false,
       kLoad,
       {kLoadReply},
       true,
       true,
       {},
       kDefaultSerialNumber,
       kOwnBuild},
      {"REBOOT into the build of the marker in flash",
       none,
       true,
       kReboot,
       {},
       true,
       true,
       {},
       kOwnSerial,
       999},
      {"REBOOT with no marker in flash keeps the build",
       none,
       false,
       kReboot,
       {},
       true,
       true,
       {},
       kOwnSerial,
       kOwnBuild},
      {"REBOOT ignored: no restart, the link stays up",
       ignored,
       true,
       kReboot,
       {},
       false,
       true,
       {},
       kOwnSerial,
       kOwnBuild},
      {"REBOOT into a restart that never ends",
       goneAfterReboot,
       true,
       kReboot,
       {},
       true,
       false,
       {},
       kOwnSerial,
       999},
      {"REBOOT into the old firmware",
       oldFirmware,
       true,
       kReboot,
       {},
       true,
       true,
       {},
       kOwnSerial,
       kOwnBuild},
      {"REBOOT of a DEADDEAD loader brings the own serial back",
       defaultSerial,
       true,
       kReboot,
       {},
       true,
       true,
       {},
       kOwnSerial,
       999},
  };
  // The marker encodes build 999 and packed version 0x31000005, which the REBOOT cases expect to
  // see after the restart.
  const auto marker = encodeFirmwareMarker({999, 0x31000005});
  for (const auto& c : cases) {
    Bench bench(smallLoader(), c.faults);
    // REBOOT requires the loader to be running. The marker is written at 0x8100 in two WRITEs
    // because with blocks of 8 no more than 8 DATA bytes may precede a WRITE.
    if (c.request == kReboot) {
      bench.enterLoader();
      if (c.markerInFlash)
        bench.exchange({prepare(kFlashBase + 0x100), data({marker.begin(), marker.begin() + 8}),
                        write(8), data({marker.begin() + 8, marker.end()}), write(4)});
      // The replies from setting up are discarded, so the case's replies are the only ones
      // compared.
      bench.host.takeBytes();
    }
    const int restartsBefore = bench.host.restarts();
    EXPECT_EQ(bench.exchange({c.request}), c.replies) << c.what;
    // Counts only the restart caused by the case's own request, not the one from entering the
    // loader.
    EXPECT_EQ(bench.host.restarts() - restartsBefore, c.restarts ? 1 : 0) << c.what;
    if (c.restarts) {
      EXPECT_EQ(bench.host.cameBack(), c.comesBack) << c.what;
      EXPECT_EQ(bench.reconnect(), c.saidOnLinkStart) << c.what;
    }
    const DeviceModel device = bench.core.device(kAddress);
    EXPECT_EQ(device.serialNumber, c.serial) << c.what;
    EXPECT_EQ(device.build, c.build) << c.what;
    if (c.build == 999) { EXPECT_EQ(device.version.packed(), 0x31000005u) << c.what; }
    // The loader is left running after any LOAD, and also after an ignored REBOOT, which never
    // restarts.
    EXPECT_EQ(bench.loader.loaderRunning(), c.request == kLoad || !c.restarts) << c.what;
  }
}

TEST(VirtualModuleLoader, FlashDumpFollowsEveryWriteAndTheErase) {
  ScratchDir dir("flashdump");
  LoaderSettings settings = smallLoader();
  settings.flashDumpPath = dir / "flash.bin";
  Bench bench(settings);
  auto dumped = [&] { return ReadBytes(settings.flashDumpPath); };
  bench.enterLoader();
  bench.exchange({prepare(kFlashBase + 4), data({1, 2}), write(2)});
  // The dump starts at the flash base, so the 4 erased bytes before base + 4 are written out as
  // 0xFF.
  EXPECT_EQ(dumped(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2}));
  bench.exchange({data({3}), write(1)});
  EXPECT_EQ(dumped(), bench.loader.flash());
  bench.exchange({kLoad});
  // LOAD erases the flash, and the dump follows that by emptying.
  EXPECT_TRUE(dumped().empty()) << "the loader starts on erased flash";

  settings.flashDumpPath = dir / "missing/flash.bin";
  // configure() checks the dump path at once and throws when the file cannot be written.
  EXPECT_THROW(bench.loader.configure(settings), std::runtime_error);
}

TEST(VirtualModuleLoader, EveryModuleBehindTheRouterHasItsOwnLoader) {
  ModuleCore core(sampleDevice());
  DeviceModel behind = sampleDevice();
  behind.moduleAddress = 4;
  core.addModule(behind);
  ScriptedHost host(core);
  // LoaderAccess with an address reaches the loader of that module. The faults set here apply only
  // to the module at 4.
  LoaderAccess(core, 4).setFaults([] {
    LoaderFaults faults;
    faults.loadReply = LoaderFaults::LoadReply::Never;
    return faults;
  }());
  host.send({4, 2, 0x5F, loaderRequest::load});
  EXPECT_TRUE(host.takePackets().empty());
  // The LOAD restart of the module at 4 leaves the link and the router's loader untouched.
  EXPECT_EQ(host.drops(), 0) << "a module behind the router restarts without taking the link down";
  EXPECT_TRUE(LoaderAccess(core, 4).loaderRunning());
  EXPECT_FALSE(LoaderAccess(core).loaderRunning());
}

TEST(VirtualModuleLoaderTcp, ARestartTakesItsTimeWhileListeningStaysUp) {
  ModuleCore core(sampleDevice());
  TcpServer server(core, "127.0.0.25", 0);
  const auto delay = std::chrono::milliseconds(200);
  server.setRestartDelay(delay);
  HostSocket first("127.0.0.25", server.port());
  first.send(kLoad);
  EXPECT_EQ(first.read(4), kLoadReply);
  // After the reply, this read waits for the module to close the connection as it restarts.
  first.read(1, 2000);
  EXPECT_TRUE(first.closedByModule());

  // Connecting during the restart works; the module takes the connection once it is back.
  HostSocket second("127.0.0.25", server.port());
  ASSERT_TRUE(second.connected());
  second.send({0xAD, 0x00});
  EXPECT_EQ(second.read(2), (Bytes{kAddress, 0x00}));

  const auto traffic = core.traffic();
  auto at = [&](const std::string& note) {
    return std::find_if(traffic.begin(), traffic.end(),
                        [&](const TrafficEntry& e) { return e.note == note; });
  };
  // The gap between the restart note and the next "connected" note must be at least the configured
  // delay.
  const auto restart = at("drop link: restart");
  ASSERT_NE(restart, traffic.end());
  const auto back = std::find_if(restart, traffic.end(),
                                 [](const TrafficEntry& e) { return e.note == "connected"; });
  ASSERT_NE(back, traffic.end());
  EXPECT_GE(back->time - restart->time, delay);
}

TEST(VirtualModuleLoaderTcp, AModuleThatNeverComesBackRefusesConnections) {
  ModuleCore core(sampleDevice());
  LoaderFaults faults;
  faults.goneAfterReboot = true;
  LoaderAccess(core).setFaults(faults);
  TcpServer server(core, "127.0.0.25", 0);
  HostSocket host("127.0.0.25", server.port());
  host.send(kReboot);
  host.read(1, 2000);
  EXPECT_TRUE(host.closedByModule());
  // Once the module is gone for good, new connections fail. It is polled, because the listener
  // closes asynchronously.
  EXPECT_TRUE(eventually([&] { return !HostSocket("127.0.0.25", server.port()).connected(); }));
}

TEST(VirtualModuleLoaderOptions, CommandLineSetsTheLoaderAndItsFaults) {
  auto parse = [](std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "virtual-module");
    return parseProgramOptions(int(arguments.size()), arguments.data());
  };
  // load-base and flash-base are read as hex ("20000000" gives 0x20000000), while block-size,
  // flash-size and restart-delay are decimal.
  const ProgramOptions options = parse({"--block-size",
                                        "512",
                                        "--load-base",
                                        "20000000",
                                        "--flash-base",
                                        "8000",
                                        "--flash-size",
                                        "65536",
                                        "--flash-dump",
                                        "/tmp/x.bin",
                                        "--restart-delay",
                                        "250",
                                        "--loader-faults-in",
                                        "firmware",
                                        "--wrong-data-count",
                                        "once",
                                        "--sum-off-by-one",
                                        "--prepare-status",
                                        "3",
                                        "--zero-block-size",
                                        "--drop-after-data",
                                        "7",
                                        "--load-reply",
                                        "after-restart",
                                        "--loader-default-serial",
                                        "--gone-after-load",
                                        "--ignore-reboot",
                                        "--gone-after-reboot",
                                        "--old-firmware-after-reboot"});
  EXPECT_EQ(options.loader.blockSize, 512);
  EXPECT_EQ(options.loader.loadBase, 0x20000000u);
  EXPECT_EQ(options.loader.flashBase, 0x8000u);
  EXPECT_EQ(options.loader.flashSize, 65536u);
  EXPECT_EQ(options.loader.flashDumpPath, "/tmp/x.bin");
  EXPECT_EQ(options.restartDelayMs, 250u);
  const LoaderFaults& f = options.loaderFaults;
  EXPECT_EQ(f.transfer, LoaderFaults::Transfer::FirmwarePieces);
  EXPECT_EQ(f.wrongDataCounts, 1);
  EXPECT_TRUE(f.sumOffByOne);
  EXPECT_EQ(f.prepareStatus, 3);
  EXPECT_TRUE(f.zeroBlockSize);
  EXPECT_EQ(f.dropAfterData, 7);
  EXPECT_EQ(f.loadReply, LoaderFaults::LoadReply::AfterRestart);
  EXPECT_TRUE(f.defaultSerialInLoader && f.goneAfterLoad && f.rebootIgnored && f.goneAfterReboot &&
              f.oldFirmwareAfterReboot);

  EXPECT_EQ(parse({"--wrong-data-count", "always"}).loaderFaults.wrongDataCounts,
            LoaderFaults::kAlways);
  EXPECT_EQ(parse({"--load-reply", "never"}).loaderFaults.loadReply,
            LoaderFaults::LoadReply::Never);
  // Each bad value, and the prepare-status option lacking its value, must throw invalid_argument.
  for (const auto& bad : std::vector<std::vector<const char*>>{{"--block-size", "70000"},
                                                               {"--load-reply", "later"},
                                                               {"--loader-faults-in", "both"},
                                                               {"--wrong-data-count", "twice"},
                                                               {"--flash-size", "0x8000000"},
                                                               {"--prepare-status"}})
    EXPECT_THROW(parse(bad), std::invalid_argument) << bad[0];
}
