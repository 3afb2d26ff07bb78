/*
 * Checks the SDP client's wire format and failure handling with the serial line replaced by an
 * in-process ROM core. RomLine records every report in a Wire the test owns, passes the bytes
 * after the report ID to a framer feeding the ROM, and buffers the ROM's answers for the next
 * readData. connect() builds the ROM from settings, hands the loader a RomLine and requires init()
 * to succeed; faults are set through RomSettings and Wire before that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "SDPLoader.h"
#include "SdpRomCore.h"
#include "SerialFramer.h"
#include "Serial_SDPLoader_unix.h"
#include "TraceCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using imxsdprom::RomSettings;
using imxsdprom::SdpRomCore;

// What passed between client and ROM, kept by the test while the client owns the transport.
struct Wire {
  std::vector<Bytes> reports;  // every report the client wrote, report ID first
  bool opens = true;
  int failWriteAt = -1;  // index of the report whose write fails
};

// The serial transport with the line replaced by the ROM core in the same process: answers
// are there as soon as the command is, so nothing here waits on a clock.
class RomLine : public Serial_SDPLoader {
 public:
  RomLine(SdpRomCore& rom, Wire& wire)
      : Serial_SDPLoader("in-process"), wire_(wire), framer_(rom, [this](const Bytes& bytes) {
          answers_.insert(answers_.end(), bytes.begin(), bytes.end());
        }) {}

  bool init() override { return wire_.opens; }
  ssize_t writeData(const Bytes& report) override {
    wire_.reports.push_back(report);
    // The failing report is still recorded but never reaches the ROM, so failWriteAt = 3 leaves
    // four reports.
    if (static_cast<int>(wire_.reports.size()) - 1 == wire_.failWriteAt) return -1;
    // The ROM gets the report without its ID byte, so a 17-byte command returns 16.
    framer_.fromHost(report.data() + 1, report.size() - 1);
    return static_cast<ssize_t>(report.size() - 1);
  }
  // Hands over everything the ROM said since the last read at once, 0 bytes when it said nothing;
  // the timeout is unused.
  ssize_t readData(Bytes& buffer, int) override {
    buffer.insert(buffer.end(), answers_.begin(), answers_.end());
    ssize_t count = static_cast<ssize_t>(answers_.size());
    answers_.clear();
    return count;
  }

 private:
  Wire& wire_;
  Bytes answers_;
  imxsdprom::SerialFramer framer_;
};

Bytes pattern(size_t size) {
  Bytes bytes(size);
  // The i / 251 term shifts the sequence every 251 bytes, e.g. byte 251 is 222 rather than 221, so
  // the 256-byte period of i * 7 does not repeat.
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

Bytes command(std::initializer_list<uint8_t> start) {
  Bytes bytes(start);
  bytes.resize(MAX_COMMAND_BYTES, 0);
  return bytes;
}

class SDPLoaderTest : public ::testing::Test {
 protected:
  void connect(RomSettings settings = RomSettings()) {
    rom_ = std::make_unique<SdpRomCore>(settings);
    ASSERT_TRUE(loader_.setLoader(std::make_unique<RomLine>(*rom_, wire_)));
    ASSERT_EQ(loader_.init(), SDPLoader::SUCCESS);
  }
  size_t sent(const Bytes& report) const {
    return static_cast<size_t>(std::count(wire_.reports.begin(), wire_.reports.end(), report));
  }

  // Members are destroyed in reverse, so loader_, whose RomLine refers to rom_ and wire_, goes
  // first.
  Wire wire_;
  std::unique_ptr<SdpRomCore> rom_;
  SDPLoader loader_;
};

// The probe, sent first by getFingerprint and by writeLoader alike.
const Bytes kStatusCommand = command({0x01, 0x05, 0x05});

TEST_F(SDPLoaderTest, CommandsGoOutAsSeventeenByteReports) {
  connect();
  uint64_t fingerprint = 0;
  ASSERT_EQ(loader_.getFingerprint(fingerprint), SDPLoader::SUCCESS);
  ASSERT_EQ(loader_.writeLoader(pattern(9000), 0x20000400), SDPLoader::SUCCESS);
  loader_.startLoader(0x20000400);

  EXPECT_EQ(wire_.reports[0], kStatusCommand);
  // Register read 0x01 0x01, address 0x401F4410 (then 0x401F4420) big-endian, format 0x20, count
  // 4.
  EXPECT_EQ(wire_.reports[1],
            command({0x01, 0x01, 0x01, 0x40, 0x1F, 0x44, 0x10, 0x20, 0, 0, 0, 0x04}));
  EXPECT_EQ(wire_.reports[2],
            command({0x01, 0x01, 0x01, 0x40, 0x1F, 0x44, 0x20, 0x20, 0, 0, 0, 0x04}));
  EXPECT_EQ(wire_.reports[3], kStatusCommand);
  // Write file to 0x20000400, format 0x20, count 0x2328 = 9000, the image size.
  EXPECT_EQ(wire_.reports[4],
            command({0x01, 0x04, 0x04, 0x20, 0x00, 0x04, 0x00, 0x20, 0, 0, 0x23, 0x28}));
  EXPECT_EQ(wire_.reports.back(), command({0x01, 0x0B, 0x0B, 0x20, 0x00, 0x04, 0x00}));
}

TEST_F(SDPLoaderTest, ImageGoesOutInDataReportsOfAtMost1024BytesAndLandsInRam) {
  connect();
  const Bytes image = pattern(2500);
  ASSERT_EQ(loader_.writeLoader(image, 0x20000400), SDPLoader::SUCCESS);

  ASSERT_EQ(wire_.reports.size(), 5u);  // probe, write file, three data reports
  const size_t sizes[] = {1025, 1025, 453};
  Bytes joined;
  for (size_t i = 0; i < 3; i++) {
    const Bytes& report = wire_.reports[2 + i];
    EXPECT_EQ(report.size(), sizes[i]);
    EXPECT_EQ(report[0], 0x02) << "data report ID";
    joined.insert(joined.end(), report.begin() + 1, report.end());
  }
  EXPECT_EQ(joined, image);
  EXPECT_EQ(rom_->read(0x20000400, image.size()), image);
}

TEST_F(SDPLoaderTest, FingerprintIsCfg0InTheLowAndCfg1InTheHighWord) {
  RomSettings settings;
  settings.uniqueId = 0x8899AABB11223344;
  connect(settings);
  uint64_t fingerprint = 0;
  ASSERT_EQ(loader_.getFingerprint(fingerprint), SDPLoader::SUCCESS);
  // The low word 0x11223344 comes from the first fuse register, the high word 0x8899AABB from the
  // second.
  EXPECT_EQ(fingerprint, 0x8899AABB11223344u);
}

TEST_F(SDPLoaderTest, StartedLoaderIsTheImageWrittenOverTheIvt) {
  connect();
  Bytes image = pattern(0x600);
  // Header D1 00 20 41, then the entry word little-endian: 01 08 00 20 is 0x20000801.
  const Bytes ivt = {0xD1, 0x00, 0x20, 0x41, 0x01, 0x08, 0x00, 0x20};  // entry 0x20000801
  std::copy(ivt.begin(), ivt.end(), image.begin() + 0x400);
  std::fill(image.begin() + 0x408, image.begin() + 0x420, 0);
  ASSERT_EQ(loader_.writeLoader(image, 0x20000000), SDPLoader::SUCCESS);
  // Written at 0x20000000, the IVT lands at offset 0x400, i.e. 0x20000400, the address the jump
  // names.
  loader_.startLoader(IMX1050::DEFAULT_IMX_LOADER_IVT_ADDRESS);

  auto jump = rom_->jump();
  ASSERT_TRUE(jump.has_value());
  EXPECT_EQ(jump->ivtAddress, 0x20000400u);
  EXPECT_EQ(jump->entryPoint, 0x20000801u);
  EXPECT_EQ(jump->imageAddress, 0x20000000u);
  EXPECT_EQ(jump->image, image);
}

struct FaultCase {
  const char* name;
  std::function<void(RomSettings&, Wire&)> fault;
  uint32_t loadAddress;
  int result;
  const char* trace;
  size_t reportsSent;  // how far the client went before it gave up
};

class SDPLoaderFaultTest : public SDPLoaderTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SDPLoaderFaultTest, WriteLoaderNamesWhatWentWrongAndStops) {
  const FaultCase& c = GetParam();
  RomSettings settings;
  c.fault(settings, wire_);
  connect(settings);
  TraceCapture trace(DEBUG_iMXSerial);
  EXPECT_EQ(loader_.writeLoader(pattern(3000), c.loadAddress), c.result);
  EXPECT_TRUE(trace.has(c.trace)) << trace.text();
  EXPECT_EQ(wire_.reports.size(), c.reportsSent);
}

// One command as the ROM receives it, without the report ID; silentAfterBytes counts these bytes.
constexpr size_t kCommand = 16;

// 3000 bytes make probe, write command and three data reports. The refusal is read at once here,
// so no data report follows it. 2 * kCommand + 1500 lets the ROM take both commands and 1500 image
// bytes, going quiet inside the second data report. failWriteAt = 3 is that second data report,
// trace index 1.
INSTANTIATE_TEST_SUITE_P(
    Faults, SDPLoaderFaultTest,
    ::testing::Values(
        FaultCase{"Accepted", [](RomSettings&, Wire&) {}, 0x20000400, SDPLoader::SUCCESS,
                  "Loader Transfer Successful\n", 5},
        FaultCase{"SilentRomIsProbedFiveTimes",
                  [](RomSettings& s, Wire&) { s.silentAfterBytes = 0; }, 0x20000400,
                  SDPLoader::NOT_ANSWERING, "Error: No ack from iMX device\n", 5},
        FaultCase{"RefusedAddressStopsBeforeTheFirstDataReport", [](RomSettings&, Wire&) {},
                  0x60000000, SDPLoader::TRANSFER_REJECTED,
                  "Error while transfering loader. Aborting\n", 2},
        FaultCase{"RomHangsInTheMiddleOfTheImage",
                  [](RomSettings& s, Wire&) { s.silentAfterBytes = 2 * kCommand + 1500; },
                  0x20000400, SDPLoader::TRANSFER_FAILED, "Loader Transfer Unsuccessful\n", 5},
        FaultCase{"LineFailsOnTheSecondDataReport",
                  [](RomSettings&, Wire& w) { w.failWriteAt = 3; }, 0x20000400,
                  SDPLoader::WRITE_FAILED, "Error: could not send image report 1\n", 4},
        FaultCase{"LineFailsOnTheWriteCommand", [](RomSettings&, Wire& w) { w.failWriteAt = 1; },
                  0x20000400, SDPLoader::WRITE_FAILED, "Error: could not send the write command\n",
                  2}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(SDPLoaderTest, SilentRomGetsTheStatusCommandFiveTimes) {
  RomSettings settings;
  settings.silentAfterBytes = 0;
  connect(settings);
  uint64_t fingerprint = 0;
  EXPECT_EQ(loader_.getFingerprint(fingerprint), SDPLoader::NOT_ANSWERING);
  EXPECT_EQ(sent(kStatusCommand), 5u);
  EXPECT_EQ(wire_.reports.size(), 5u);
}

TEST_F(SDPLoaderTest, RegisterReadWithoutAnswerIsAnUnreadableFingerprint) {
  RomSettings settings;
  settings.silentAfterBytes = kCommand;  // answers the probe, then hangs
  connect(settings);
  uint64_t fingerprint = 0;
  // The probe is answered, the register read is not, and fingerprint keeps its 0.
  EXPECT_EQ(loader_.getFingerprint(fingerprint), SDPLoader::REGISTER_UNREADABLE);
  EXPECT_EQ(fingerprint, 0u);
}

TEST_F(SDPLoaderTest, TransportIsSetOnceAndMustOpen) {
  SDPLoader empty;
  // Without setLoader every call gives NO_TRANSPORT, and a null transport is not taken.
  EXPECT_EQ(empty.init(), SDPLoader::NO_TRANSPORT);
  uint64_t fingerprint = 0;
  EXPECT_EQ(empty.getFingerprint(fingerprint), SDPLoader::NO_TRANSPORT);
  EXPECT_EQ(empty.writeLoader(pattern(10), 0x20000400), SDPLoader::NO_TRANSPORT);
  EXPECT_FALSE(empty.setLoader(nullptr));

  SdpRomCore rom;
  wire_.opens = false;
  SDPLoader loader;
  ASSERT_TRUE(loader.setLoader(std::make_unique<RomLine>(rom, wire_)));
  EXPECT_FALSE(loader.setLoader(std::make_unique<RomLine>(rom, wire_)));
  // init() returns wire_.opens, false here.
  EXPECT_EQ(loader.init(), SDPLoader::INIT_FAILED);
}

TEST_F(SDPLoaderTest, TraceDumpsEveryReportByteInHexadecimal) {
  connect();
  TraceCapture trace(DEBUG_iMXSerial);
  uint64_t fingerprint = 0;
  ASSERT_EQ(loader_.getFingerprint(fingerprint), SDPLoader::SUCCESS);
  // Each of the 17 bytes in uppercase hex without leading zeros, then RomLine's count of 16.
  EXPECT_TRUE(trace.has("1 5 5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \nbytesWritten: 16\n")) << trace.text();
  EXPECT_TRUE(trace.has("1 1 1 40 1F 44 10 20 0 0 0 4 0 0 0 0 0 \n")) << trace.text();
}

}  // namespace
