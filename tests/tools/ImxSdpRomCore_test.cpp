/*
 * Drives the emulated serial download boot ROM core through its serial and HID framers and checks
 * the bytes it answers. command() builds the 16-byte command a host sends, and le() builds the
 * little-endian words the ROM answers. SerialRom ties an SdpRomCore to a SerialFramer, so send()
 * returns whatever the framer passed back while it handled one input. A parameterised table covers
 * single commands under different RomSettings. The jump tests load a small image and start it, and
 * the HID tests check how answers are split into reports and how padding is dropped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HidFramer.h"
#include "SdpRomCore.h"
#include "SerialFramer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace imxsdprom;

// All fields are big-endian: two type bytes, the address, one format byte, then count and data,
// then a zero pad, 16 bytes in all. For example, a type with all-zero fields gives its two type
// bytes followed by 14 zeros.
Bytes command(uint16_t type, uint32_t address, uint8_t format, uint32_t count, uint32_t data) {
  Bytes bytes = {uint8_t(type >> 8), uint8_t(type)};
  for (uint32_t word : {address})
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(word >> s));
  bytes.push_back(format);
  for (uint32_t word : {count, data})
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(word >> s));
  bytes.push_back(0);
  return bytes;
}

// Each word is written low byte first, as the ROM sends its HAB and status words: le({0x12345678})
// gives 78 56 34 12.
Bytes le(std::initializer_list<uint32_t> words) {
  Bytes bytes;
  for (uint32_t word : words)
    for (int s = 0; s < 32; s += 8) bytes.push_back(uint8_t(word >> s));
  return bytes;
}

// The ROM core on its serial framing: bytes in, the line's bytes out.
struct SerialRom {
  // Members are built in declaration order, so core and out exist before the framer that holds a
  // reference to core and a lambda writing into out.
  explicit SerialRom(RomSettings settings = RomSettings())
      : core(settings),
        framer(core, [this](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }) {}
  Bytes send(const Bytes& bytes) {
    // Clearing first means the result holds only what the framer passed back during this one
    // fromHost call. Anything answered later is not seen.
    out.clear();
    framer.fromHost(bytes.data(), bytes.size());
    return out;
  }
  SdpRomCore core;
  Bytes out;
  SerialFramer framer;
};

struct AnswerCase {
  const char* name;
  RomSettings settings;
  Bytes input;
  Bytes answer;
};

class RomAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RomAnswerTest, AnswersWithTheSecurityWordAndAStatus) {
  SerialRom rom(GetParam().settings);
  EXPECT_EQ(rom.send(GetParam().input), GetParam().answer);
}

RomSettings closedChip() {
  RomSettings settings;
  settings.habStatus = kHabClosed;
  return settings;
}

RomSettings withErrorStatus(uint32_t status) {
  RomSettings settings;
  settings.errorStatus = status;
  return settings;
}

// silentAfterBytes counts input bytes. With 10, the ROM stops before the 16-byte command is
// complete, so HungPartWayThroughACommand expects no answer at all.
RomSettings silentAfter(size_t bytes) {
  RomSettings settings;
  settings.silentAfterBytes = bytes;
  return settings;
}

// Each answer starts with the chip's HAB word, open unless closedChip is used, and then one status
// or data word. The association bytes are the one exception and come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Commands, RomAnswerTest,
    ::testing::Values(
        AnswerCase{"Association", {}, {0x23, 0x45, 0x45, 0x23}, {0x23, 0x45, 0x45, 0x23}},
        AnswerCase{
            "ErrorStatus", {}, command(kErrorStatus, 0, 0, 0, 0), le({kHabOpen, kAcknowledge})},
        AnswerCase{"ErrorStatusKnob", withErrorStatus(0x12345678),
                   command(kErrorStatus, 0, 0, 0, 0), le({kHabOpen, 0x12345678})},
        AnswerCase{"ClosedChip", closedChip(), command(kErrorStatus, 0, 0, 0, 0),
                   le({kHabClosed, kAcknowledge})},
        AnswerCase{"WriteRegister",
                   {},
                   command(kWriteRegister, 0x400AC000, 0x20, 0, 7),
                   le({kHabOpen, kWriteComplete})},
        AnswerCase{"WriteOutsideTheAddressSpace",
                   {},
                   command(kWriteRegister, 0x10000000, 0x20, 0, 7),
                   le({kHabOpen, kFailure})},
        AnswerCase{"WriteOfAnUnknownWidth",
                   {},
                   command(kWriteRegister, 0x400AC000, 0x18, 0, 7),
                   le({kHabOpen, kFailure})},
        AnswerCase{"ReadFuses",
                   {},
                   command(kReadRegister, 0x401F4410, 0x20, 4, 0),
                   le({kHabOpen, 0x4E5F6071})},
        AnswerCase{
            "SkipDcdHeader", {}, command(kSkipDcdHeader, 0, 0, 0, 0), le({kHabOpen, kSkipDcdDone})},
        AnswerCase{"UnknownCommand", {}, command(0x0707, 0, 0, 0, 0), le({kHabOpen, kFailure})},
        AnswerCase{"FileIntoRegisters",
                   {},
                   command(kWriteFile, 0x40000000, 0x20, 4, 0),
                   le({kHabOpen, kFailure})},
        AnswerCase{"MalformedDcd",
                   {},
                   [] {
                     // The count of 8 announces the eight table bytes appended below. The core
                     // rejects them as a DCD and answers kFailure.
                     Bytes b = command(kDcdWrite, 0x20200000, 0, 8, 0);
                     for (uint8_t x : {0xD2, 0x00, 0x08, 0x40, 0xEE, 0x00, 0x04, 0x00})
                       b.push_back(x);
                     return b;
                   }(),
                   le({kHabOpen, kFailure})},
        AnswerCase{
            "HungPartWayThroughACommand", silentAfter(10), command(kErrorStatus, 0, 0, 0, 0), {}}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// Writes the image, one IVT at 0x20000000 with the given CSF pointer, and jumps to it.
Bytes jumpAfterImage(uint32_t csf) {
  // Only header bytes 0, 2 and 3, the entry word at 4..7 and the low byte of the word at 24 are
  // set; the rest stays zero. Bytes 0x11, 0, 0, 0x20 read little-endian give the entry 0x20000011.
  Bytes image(0x40, 0);
  image[0] = 0xD1;
  image[2] = 0x20;
  image[3] = 0x41;
  image[4] = 0x11;  // entry 0x20000011
  image[7] = 0x20;
  // Only the low byte is stored. So csf 0 leaves that word zero and 0x20 makes it 0x20, the
  // difference the closed-chip test turns on.
  image[24] = static_cast<uint8_t>(csf);
  // The write announces 0x40 bytes and the image follows directly; the jump then names the address
  // the image was written to.
  Bytes bytes = command(kWriteFile, 0x20000000, 0x20, static_cast<uint32_t>(image.size()), 0);
  bytes.insert(bytes.end(), image.begin(), image.end());
  Bytes jump = command(kJumpAddress, 0x20000000, 0, 0, 0);
  bytes.insert(bytes.end(), jump.begin(), jump.end());
  return bytes;
}

TEST(RomJump, OpenChipStartsAnUnsignedImageAndFallsSilent) {
  SerialRom rom;
  int hooked = 0;
  rom.core.setJumpHook([&](const JumpEvent& jump) {
    hooked++;
    EXPECT_EQ(jump.entryPoint, 0x20000011u);
  });
  // Three words come back: the HAB word and kFileComplete for the write, then only the HAB word
  // for the jump.
  EXPECT_EQ(rom.send(jumpAfterImage(0)), le({kHabOpen, kFileComplete, kHabOpen}));
  EXPECT_EQ(hooked, 1);
  EXPECT_EQ(rom.send(command(kErrorStatus, 0, 0, 0, 0)), Bytes{})
      << "the started image owns the chip";
}

TEST(RomJump, ClosedChipRefusesAnUnsignedImageButStartsASignedOne) {
  SerialRom refusing(closedChip());
  // On a closed chip, jumping to the image whose word at 24 is zero adds kFailure after the HAB
  // word, and no jump is recorded.
  EXPECT_EQ(refusing.send(jumpAfterImage(0)),
            le({kHabClosed, kFileComplete, kHabClosed, kFailure}));
  EXPECT_FALSE(refusing.core.jump().has_value());

  SerialRom starting(closedChip());
  EXPECT_EQ(starting.send(jumpAfterImage(0x20)), le({kHabClosed, kFileComplete, kHabClosed}));
  EXPECT_TRUE(starting.core.jump().has_value());
}

TEST(RomJump, NoImageVectorTableNoJump) {
  SerialRom rom;
  EXPECT_EQ(rom.send(command(kJumpAddress, 0x20000400, 0, 0, 0)), le({kHabOpen, kFailure}));
  EXPECT_FALSE(rom.core.jump().has_value());
}

TEST(RomSerialLine, RefusedFileIsSwallowedSoTheNextCommandIsUnderstood) {
  SerialRom rom;
  Bytes bytes = command(kWriteFile, 0x60000000, 0x20, 20, 0);
  // The refused write must still consume its 20 data bytes. The expected four words show that the
  // error-status command after them was parsed from its own start.
  bytes.insert(bytes.end(), 20, 0x01);  // would read as command 0x0101 if taken for one
  Bytes status = command(kErrorStatus, 0, 0, 0, 0);
  bytes.insert(bytes.end(), status.begin(), status.end());
  EXPECT_EQ(rom.send(bytes), le({kHabOpen, kFailure, kHabOpen, kAcknowledge}));
}

TEST(RomHidReports, AnswersComeAsReportThreeThenReportsFourOf64Bytes) {
  SdpRomCore core;
  std::vector<Bytes> reports;
  HidFramer framer(core, [&](const Bytes& report) { reports.push_back(report); });
  Bytes read = {1};
  Bytes body = command(kReadRegister, 0x20000000, 0x20, 100, 0);
  read.insert(read.end(), body.begin(), body.end());
  framer.fromHost(read.data(), read.size());

  // One short report with the four security bytes comes first. The 100 data bytes then need two
  // reports 4 of 64 bytes after the id, the second padded to the same 65.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], (Bytes{3, 0x56, 0x78, 0x78, 0x56}));
  EXPECT_EQ(reports[1].size(), 65u);
  EXPECT_EQ(reports[1][0], 4);
  EXPECT_EQ(reports[2].size(), 65u);
}

TEST(RomHidReports, PaddingAfterTheAnnouncedDataIsDropped) {
  SdpRomCore core;
  std::vector<Bytes> reports;
  HidFramer framer(core, [&](const Bytes& report) { reports.push_back(report); });
  Bytes write = {1};
  Bytes body = command(kWriteFile, 0x20000000, 0x20, 3, 0);
  write.insert(write.end(), body.begin(), body.end());
  framer.fromHost(write.data(), write.size());
  // Report 2 carries 1024 data bytes after its id, but the command announced only 3. The 0xEE
  // padding must not reach memory, so the fourth byte at 0x20000000 reads 0.
  Bytes data(1025, 0xEE);
  data[0] = 2;
  data[1] = 0xA1;
  data[2] = 0xA2;
  data[3] = 0xA3;
  framer.fromHost(data.data(), data.size());

  EXPECT_EQ(core.read(0x20000000, 4), (Bytes{0xA1, 0xA2, 0xA3, 0x00}));
  // Two reports arrive, and the second carries kFileComplete right after its id byte.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(Bytes(reports[1].begin() + 1, reports[1].begin() + 5), le({kFileComplete}));
}

}  // namespace
