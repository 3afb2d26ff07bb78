// The LPC ISP boot ROM emulator's core, driven byte by byte on a virtual clock.
#include <gtest/gtest.h>

#include <numeric>

#include "IspRom.h"
#include "Uucode.h"

using lpcisprom::IspMemory;
using lpcisprom::IspRom;
using lpcisprom::RomSettings;
using namespace std::chrono_literals;

namespace {

// A host on the far side of the line: says things at a virtual time and hears what came back.
class Host {
 public:
  // The ROM takes its settings once here. now starts at the clock's zero and moves only when
  // hear() is given a delay.
  explicit Host(RomSettings settings = {}) : rom(settings) {}

  void say(const std::string& text, uint32_t lineBaud = 0) {
    // Bytes go in at the current virtual time, along with the host's line rate, which the rate
    // tests compare with the chip's rate.
    rom.receive(reinterpret_cast<const uint8_t*>(text.data()), text.size(), now, lineBaud);
  }
  // Everything due by now (plus the given time).
  std::string hear(std::chrono::milliseconds later = 0ms) {
    // Moving now first lets answers scheduled for later, such as an erase or paced bytes, become
    // due. takeDue hands over only what is due by then.
    now += later;
    const auto bytes = rom.takeDue(now);
    return std::string(bytes.begin(), bytes.end());
  }
  std::string exchange(const std::string& text, uint32_t lineBaud = 0) {
    // No time passes, so only what is due at once comes back. A late erase answer needs hear()
    // with a delay.
    say(text, lineBaud);
    return hear();
  }
  // Synchronised, with echo off unless asked to keep it.
  void synchronise(bool echo = false, uint32_t lineBaud = 0) {
    // The handshake runs '?', the Synchronized reply, the crystal line, then echo off. Echo is
    // still on when "A 0" arrives, so the answer is that line itself followed by 0.
    ASSERT_EQ(exchange("?", lineBaud), "Synchronized\r\n");
    ASSERT_EQ(exchange("Synchronized\r\n", lineBaud), "Synchronized\r\nOK\r\n");
    ASSERT_EQ(exchange("14746\r\n", lineBaud), "14746\r\nOK\r\n");
    if (!echo) { ASSERT_EQ(exchange("A 0\r\n", lineBaud), "A 0\r\n0\r\n"); }
  }
  // Sends the bytes as W data lines with the checksums the ROM expects; the ROM's answers.
  std::string writeData(const std::vector<uint8_t>& data, bool spoilFirstChecksum = false) {
    std::string answers;
    uint32_t sum = 0;
    int lines = 0;
    for (size_t at = 0; at < data.size(); at += lpcisprom::kUuBytesPerLine) {
      const size_t take = std::min(lpcisprom::kUuBytesPerLine, data.size() - at);
      say(lpcisprom::uuencodeLine(data.data() + at, take) + "\r\n");
      sum = std::accumulate(data.begin() + long(at), data.begin() + long(at + take), sum);
      if (++lines == 20 || at + take == data.size()) {
        answers += exchange(std::to_string(spoilFirstChecksum ? sum + 1 : sum) + "\r\n");
        // Only the first checksum is spoiled; later blocks carry right sums.
        spoilFirstChecksum = false;
        sum = 0;
        lines = 0;
      }
    }
    return answers;
  }

  IspRom rom;
  IspRom::Clock::time_point now{};
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  // seed + 7i repeats every 256 bytes. Adding i >> 8 shifts each later 256-byte run by one, so the
  // runs differ.
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
  return bytes;
}

}  // namespace

// Before '?' nothing is answered and no rate is known. The rate the '?' came at becomes the chip's
// rate.
TEST(LpcIspRomSync, AutobaudsOnTheQuestionMarkAndEchoesUntilTheCrystalIsKnown) {
  Host host;
  EXPECT_EQ(host.exchange("xyz"), "") << "nothing but '?' starts the exchange";
  EXPECT_EQ(host.rom.baud(), 0u);
  host.synchronise(true, 57600);
  EXPECT_EQ(host.rom.baud(), 57600u);
  EXPECT_TRUE(host.rom.echo());
}

// A reply other than exactly Synchronized is echoed but not acknowledged, and the ROM goes back to
// waiting for '?'. The J after it gets nothing, and a full synchronise then succeeds.
TEST(LpcIspRomSync, AnythingButSynchronizedStartsOverAtTheQuestionMark) {
  Host host;
  EXPECT_EQ(host.exchange("?"), "Synchronized\r\n");
  EXPECT_EQ(host.exchange("Synchronised\r\n"), "Synchronised\r\n");
  EXPECT_EQ(host.exchange("J\r\n"), "") << "not in command mode";
  host.synchronise();
}

struct CommandCase {
  const char* name;
  std::vector<std::string> before;  // commands that set the scene, answers not checked
  std::string command;
  std::string answer;
};

class LpcIspRomCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(LpcIspRomCommand, AnswersAsTheBootRomDoes) {
  const CommandCase& c = GetParam();
  Host host;
  host.synchronise();
  // Each scene line gets ten virtual seconds, so a pending erase has answered before the command
  // under test. The command under test gets the same wait.
  for (const auto& line : c.before) {
    host.exchange(line + "\r\n");
    host.hear(10s);
  }
  std::string answer = host.exchange(c.command + "\r\n");
  answer += host.hear(10s);  // an erase answers late
  EXPECT_EQ(answer, c.answer);
}

// Addresses are decimal: 268435456 is 0x10000000, the RAM the write tests read back. Each answer
// is the ROM's code for that case, followed by any values the command returns.
INSTANTIATE_TEST_SUITE_P(
    Table, LpcIspRomCommand,
    testing::Values(
        CommandCase{"Unlock", {}, "U 23130", "0\r\n"},
        CommandCase{"UnlockWrongCode", {}, "U 1234", "16\r\n"},
        CommandCase{"PartId", {}, "J", "0\r\n637615927\r\n"},
        CommandCase{"BootVersion", {}, "K", "0\r\n4\r\n1\r\n"},
        CommandCase{"SerialNumber",
                    {},
                    "N",
                    "0\r\n504169488\r\n1513914145\r\n1261341705\r\n4037348403\r\n"},
        CommandCase{"Unknown", {}, "X 1", "1\r\n"},
        CommandCase{"NotANumber", {}, "P 0 x", "12\r\n"},
        CommandCase{"EchoBadArgument", {}, "A 2", "12\r\n"},
        CommandCase{"Prepare", {}, "P 0 29", "0\r\n"},
        CommandCase{"PrepareBackwards", {}, "P 5 3", "12\r\n"},
        CommandCase{"PrepareBeyondFlash", {}, "P 0 30", "7\r\n"},
        CommandCase{"EraseLocked", {"P 0 0"}, "E 0 0", "15\r\n"},
        CommandCase{"EraseUnprepared", {"U 23130"}, "E 0 0", "9\r\n"},
        CommandCase{"EraseAfterPrepare", {"U 23130", "P 2 3"}, "E 2 3", "0\r\n"},
        CommandCase{"PrepareIsUsedUpByErase", {"U 23130", "P 2 3", "E 2 3"}, "E 2 3", "9\r\n"},
        CommandCase{"BlankCheck", {}, "I 0 29", "0\r\n"},
        CommandCase{"CopyLocked", {"P 0 0"}, "C 0 268435456 256", "15\r\n"},
        CommandCase{"CopyUnalignedFlash", {"U 23130", "P 0 1"}, "C 4224 268435456 256", "3\r\n"},
        CommandCase{"CopyUnalignedRam", {"U 23130", "P 0 1"}, "C 0 268435458 256", "2\r\n"},
        CommandCase{"CopyOddLength", {"U 23130", "P 0 1"}, "C 0 268435456 2048", "6\r\n"},
        CommandCase{"CopyBeyondFlash", {"U 23130", "P 29 29"}, "C 524032 268435456 512", "5\r\n"},
        CommandCase{"CopyFromFlash", {"U 23130", "P 0 1"}, "C 4096 0 256", "4\r\n"},
        CommandCase{"CopyUnprepared", {"U 23130", "P 0 0"}, "C 4096 268435456 256", "9\r\n"},
        CommandCase{
            "CopyAcrossAnUnpreparedSector", {"U 23130", "P 0 0"}, "C 3840 268435456 512", "9\r\n"},
        CommandCase{"Copy", {"U 23130", "P 1 1"}, "C 4096 268435456 4096", "0\r\n"},
        CommandCase{"WriteUnaligned", {}, "W 268435457 4", "13\r\n"},
        CommandCase{"WriteRaggedCount", {}, "W 268435456 6", "6\r\n"},
        CommandCase{"WriteToFlash", {}, "W 0 4", "14\r\n"},
        CommandCase{"ReadNowhere", {}, "R 1073741824 4", "14\r\n"},
        CommandCase{"BaudUnknownRate", {}, "B 1234 1", "17\r\n"},
        CommandCase{"BaudBadStopBits", {}, "B 9600 3", "18\r\n"},
        CommandCase{"CompareEqual", {}, "M 0 4096 256", "0\r\n"},
        CommandCase{"GoLocked", {}, "G 0 T", "15\r\n"},
        CommandCase{"GoBadMode", {"U 23130"}, "G 0 X", "12\r\n"}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// 30 sectors at 100 ms each put the answer 3000 ms after the erase. So at 2999 ms nothing is due,
// and 1 ms later the 0 arrives. The blank check then passes although the fill was 0x00.
TEST(LpcIspRomFlash, ErasedSectorsAnswerOnlyWhenTheEraseTimeHasPassed) {
  RomSettings settings;
  settings.flashFill = 0x00;
  settings.eraseMsPerSector = 100;
  Host host(settings);
  host.synchronise();
  host.exchange("U 23130\r\nP 0 29\r\n");
  EXPECT_EQ(host.exchange("E 0 29\r\n"), "");
  EXPECT_EQ(host.hear(2999ms), "") << "30 sectors at 100 ms each";
  EXPECT_EQ(host.hear(1ms), "0\r\n");
  EXPECT_EQ(host.exchange("I 0 29\r\n"), "0\r\n");
}

TEST(LpcIspRomFlash, WriteThenCopyProgramsFlashLikeNorCells) {
  RomSettings settings;
  settings.flashFill = 0x0F;  // not erased: programming can only clear bits
  Host host(settings);
  host.synchronise();
  const auto data = pattern(1024, 0xF3);
  // 268439552 is 0x10001000. The 1024 bytes make 23 lines, so two checksums and two OKs come back.
  ASSERT_EQ(host.exchange("W 268439552 1024\r\n"), "0\r\n");
  EXPECT_EQ(host.writeData(data), "OK\r\nOK\r\n");
  // Copying into sector 1 at 4096 over cells filled with 0x0F keeps only the bits both have, hence
  // data & 0x0F.
  ASSERT_EQ(host.exchange("U 23130\r\nP 1 1\r\nC 4096 268439552 1024\r\n"), "0\r\n0\r\n0\r\n");
  for (size_t i = 0; i < data.size(); ++i)
    ASSERT_EQ(host.rom.flash()[4096 + i], data[i] & 0x0F) << i;

  // The prepare answers at once and the erase only after its erase time, which hear(1s) waits out.
  // The copy onto erased cells then gives the data exactly.
  ASSERT_EQ(host.exchange("P 1 1\r\nE 1 1\r\n"), "0\r\n");
  ASSERT_EQ(host.hear(1s), "0\r\n");
  ASSERT_EQ(host.exchange("P 1 1\r\nC 4096 268439552 1024\r\n"), "0\r\n0\r\n");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), host.rom.flash().begin() + 4096));
  // Sector 1 is no longer blank. The answer is code 8, the offset 4096, and the word there built
  // from data[0..3] low byte first.
  EXPECT_EQ(host.exchange("I 1 1\r\n"),
            "8\r\n4096\r\n" +
                std::to_string(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24) +
                "\r\n");
  EXPECT_EQ(host.exchange("M 4096 268439552 1024\r\n"), "0\r\n");
  // Four bytes further into RAM the areas differ, which is answered with code 10 and then 0.
  EXPECT_EQ(host.exchange("M 4096 268439556 1024\r\n"), "10\r\n0\r\n");
}

TEST(LpcIspRomWrite, AWrongChecksumIsAnsweredResendAndTheBlockComesAgain) {
  Host host;
  host.synchronise();
  const auto data = pattern(2000, 1);  // 45 lines: checksums after 20, 40 and 45
  ASSERT_EQ(host.exchange("W 268435456 2000\r\n"), "0\r\n");
  // The first 900 bytes are one 20-line block, and its checksum plus one gets RESEND. The whole
  // data is then sent from the start, so that block comes again followed by the rest.
  EXPECT_EQ(host.writeData(std::vector<uint8_t>(data.begin(), data.begin() + 900), true),
            "RESEND\r\n");
  EXPECT_EQ(host.writeData(data), "OK\r\nOK\r\nOK\r\n");
  EXPECT_EQ(host.rom.stats().resendsAsked, 1u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), host.rom.memory().at(0x10000000, 2000)));
  EXPECT_EQ(host.exchange("J\r\n"), "0\r\n637615927\r\n") << "back in command mode";
}

TEST(LpcIspRomWrite, TheResendKnobRefusesRightChecksumsToo) {
  RomSettings settings;
  // With resendChecksums at 1, the first checksum gets RESEND even when right; the second try is
  // taken.
  settings.resendChecksums = 1;
  Host host(settings);
  host.synchronise();
  const auto data = pattern(100, 9);
  ASSERT_EQ(host.exchange("W 268435456 100\r\n"), "0\r\n");
  EXPECT_EQ(host.writeData(data), "RESEND\r\n");
  EXPECT_EQ(host.writeData(data), "OK\r\n");
}

TEST(LpcIspRomWrite, EchoCarriesEveryDataLineBack) {
  Host host;
  host.synchronise(true);
  const auto data = pattern(8, 3);
  const std::string line = lpcisprom::uuencodeLine(data.data(), data.size()) + "\r\n";
  const std::string sum = std::to_string(std::accumulate(data.begin(), data.end(), 0u)) + "\r\n";
  // With echo on, the command, each data line and the checksum come back as sent, and OK follows
  // the echoed checksum.
  EXPECT_EQ(host.exchange("W 268435456 8\r\n"), "W 268435456 8\r\n0\r\n");
  EXPECT_EQ(host.exchange(line), line);
  EXPECT_EQ(host.exchange(sum), sum + "OK\r\n");
}

TEST(LpcIspRomRead, SendsBlocksOfTwentyLinesWithChecksumsAndRepeatsOnResend) {
  Host host;
  host.synchronise();
  const auto data = pattern(1000, 5);
  // 537378816 is 0x2007C000, where the data is placed before the read.
  std::copy(data.begin(), data.end(), host.rom.memory().at(0x2007C000, 1000));
  // The first block comes with the 0 answer, and the ROM stops after its checksum until the host
  // replies.
  const std::string answer = host.exchange("R 537378816 1000\r\n");
  std::string firstBlock;
  for (size_t at = 0; at < 900; at += 45)
    firstBlock += lpcisprom::uuencodeLine(data.data() + at, 45) + "\r\n";
  const std::string firstSum =
      std::to_string(std::accumulate(data.begin(), data.begin() + 900, 0u)) + "\r\n";
  EXPECT_EQ(answer, "0\r\n" + firstBlock + firstSum);
  EXPECT_EQ(host.exchange("RESEND\r\n"), firstBlock + firstSum);
  std::string lastBlock;
  for (size_t at = 900; at < 1000; at += 45)
    lastBlock +=
        lpcisprom::uuencodeLine(data.data() + at, std::min<size_t>(45, 1000 - at)) + "\r\n";
  // After OK, the remaining 100 bytes go as lines of 45, 45 and 10 with their own sum. The final
  // OK ends the read with nothing more, and commands work again.
  EXPECT_EQ(
      host.exchange("OK\r\n"),
      lastBlock + std::to_string(std::accumulate(data.begin() + 900, data.end(), 0u)) + "\r\n");
  EXPECT_EQ(host.exchange("OK\r\n"), "");
  EXPECT_EQ(host.exchange("J\r\n"), "0\r\n637615927\r\n");
}

TEST(LpcIspRomLine, BytesAtARateTheChipIsNotUsingAreLost) {
  Host host;
  host.synchronise(false, 115200);
  // After synchronising at 115200, the three bytes of J sent at 9600 are dropped and counted. The
  // B command is answered at 115200, and after it only 9600 is heard.
  EXPECT_EQ(host.exchange("J\r\n", 9600), "");
  EXPECT_EQ(host.rom.stats().bytesAtWrongRate, 3u);
  EXPECT_EQ(host.exchange("B 9600 1\r\n", 115200), "0\r\n") << "answered at the old rate";
  EXPECT_EQ(host.rom.baud(), 9600u);
  EXPECT_EQ(host.exchange("J\r\n", 115200), "");
  EXPECT_EQ(host.exchange("J\r\n", 9600), "0\r\n637615927\r\n");
}

TEST(LpcIspRomLine, PacingSpreadsAnAnswerOverItsByteTimes) {
  RomSettings settings;
  settings.pacing = true;
  Host host(settings);
  host.say("?", 9600);  // 14 bytes at 9600 baud: 14.6 ms
  EXPECT_EQ(host.hear(), "");
  // At 9600 baud a byte takes about 1.04 ms, as 14.6 ms for 14 bytes gives. So by 2 ms one byte is
  // due, by 14 ms thirteen, and the last by 15 ms.
  EXPECT_EQ(host.hear(2ms), "S");
  EXPECT_EQ(host.hear(12ms), "ynchronized\r");
  EXPECT_EQ(host.hear(1ms), "\n");
}

TEST(LpcIspRomFaults, AFailingCommandAnswersItsCodeAndDoesNothing) {
  RomSettings settings;
  // failingCommands maps a command letter to the code it answers instead of acting. The failed
  // unlock leaves the chip locked, so the erase after a prepare answers 15.
  settings.failingCommands['U'] = 16;
  settings.failingCommands['C'] = 10;
  Host host(settings);
  host.synchronise();
  EXPECT_EQ(host.exchange("U 23130\r\n"), "16\r\n");
  EXPECT_EQ(host.exchange("P 0 0\r\nE 0 0\r\n"), "0\r\n15\r\n") << "still locked";
  EXPECT_EQ(host.exchange("C 0 268435456 256\r\n"), "10\r\n");
}

TEST(LpcIspRomFaults, FallsSilentAfterTheGivenNumberOfBytes) {
  RomSettings settings;
  // 1 byte for '?', 14 for Synchronized, 7 for the crystal line, 5 for A 0 and 3 for J make 30.
  // The second J is therefore past the limit.
  settings.silentAfterBytes = 1 + 14 + 7 + 5 + 3;  // sync, "A 0" and "J\r\n"
  Host host(settings);
  host.synchronise();
  EXPECT_EQ(host.exchange("J\r\n"), "0\r\n637615927\r\n");
  EXPECT_EQ(host.exchange("J\r\n"), "");
}

TEST(LpcIspRomFaults, GoStartsCodeAndTheRomAnswersNoMore) {
  Host host;
  host.synchronise();
  // After G the ROM records the start address and answers nothing more, not even J.
  EXPECT_EQ(host.exchange("U 23130\r\nG 0 T\r\n"), "0\r\n0\r\n");
  EXPECT_EQ(host.rom.startedAt(), 0u);
  EXPECT_EQ(host.exchange("J\r\n"), "");
}

TEST(LpcIspRomMemory, SectorsFollowTheLpc1768Layout) {
  // Sector 15 ends at 0xFFFF and sector 16 starts at 0x10000. 0x7FFFF is the last byte of sector
  // 29, and 0x80000 is past the flash, hence -1.
  EXPECT_EQ(IspMemory::sectorOf(0x0FFFF), 15);
  EXPECT_EQ(IspMemory::sectorOf(0x10000), 16);
  EXPECT_EQ(IspMemory::sectorOf(0x7FFFF), 29);
  EXPECT_EQ(IspMemory::sectorOf(0x80000), -1);
  EXPECT_EQ(IspMemory::sectorStart(29) + IspMemory::sectorSize(29), IspMemory::kFlashSize);
}

TEST(LpcIspRomUucode, LinesRoundTripAndZeroIsReadEitherWay) {
  const auto data = pattern(45, 0);
  const std::string full = lpcisprom::uuencodeLine(data.data(), 45);
  // 45 bytes make 60 characters, four for each three bytes, plus the length character 'M', which
  // is 32 + 45.
  EXPECT_EQ(full.size(), 61u);
  EXPECT_EQ(full[0], 'M');
  std::vector<uint8_t> back;
  ASSERT_TRUE(lpcisprom::uudecodeLine(full, back));
  EXPECT_EQ(back, data);

  const uint8_t zeros[2] = {0, 0};
  // The count character '"' is 32 + 2. Zero bits are written as '`', four characters for the
  // padded group of two bytes.
  EXPECT_EQ(lpcisprom::uuencodeLine(zeros, 2), "\"````");
  back.clear();
  // A space also decodes as zero.
  ASSERT_TRUE(lpcisprom::uudecodeLine("\"    ", back));
  EXPECT_EQ(back, std::vector<uint8_t>(2, 0));
  // 'M' announces 45 bytes, but four characters hold only three.
  EXPECT_FALSE(lpcisprom::uudecodeLine("M````", back)) << "shorter than its count";
  EXPECT_FALSE(lpcisprom::uudecodeLine("\"a```", back)) << "outside the alphabet";
}
