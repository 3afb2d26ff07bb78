// The LPC serial ISP client against the emulated boot ROM: in-process on a virtual clock for
// the protocol, and over a pseudo-terminal for the serial port underneath.
#include <pty.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "IspRom.h"
#include "Log.h"
#include "NXPSerial.h"
#include "PtyServer.h"
#include "TraceCapture.h"

using lpcisprom::IspRom;
using lpcisprom::RomSettings;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

// The line between client and ROM, kept by the test while the client owns the transport. Time
// is virtual: it moves on only while the client waits for a byte, so a three-second erase costs
// nothing and a wait's length can be read off the clock.
struct Line {
  // The default rate of 115200 is the one attachAndSync attaches with.
  explicit Line(RomSettings settings = {}) : rom(settings) {}
  IspRom rom;
  // Starts at the clock's epoch, so elapsed() is the whole virtual time spent since the line was
  // made.
  IspRom::Clock::time_point now{};
  // Passed to the ROM with every write; the ROM's own rate is changed only by the client's baud
  // command.
  uint32_t baud = 115200;  // the client's side of the line
  // Bytes the ROM has released by the current time that the client has not read yet.
  std::deque<uint8_t> arrived;
  bool dead = false;  // nothing answers at all

  // Tests take the difference of two readings to time a single call.
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  }
};

// The transport the client owns. All state lives in the Line, so the test can still inspect it
// after the client takes the transport.
class RomLine : public NXPSerialTransport {
 public:
  explicit RomLine(Line& line) : line_(line) {}

  // Hands the bytes to the ROM stamped with the current virtual time and rate. It reports success
  // even on a dead line, where the bytes are dropped.
  aErr write(const uint8_t* data, size_t length) override {
    if (!line_.dead) line_.rom.receive(data, length, line_.now, line_.baud);
    return aErrNone;
  }
  // If nothing is due yet, the clock moves to the earlier of the read's deadline and the ROM's
  // next due time, clamped so it never goes back, and is collected once more. E.g. now=100 ms,
  // waitMs=500 and next due 250 moves the clock to 250. If no output is pending, the clock jumps
  // the full 500 ms and the read returns aErrNotReady.
  aErr read(uint8_t& byte, uint32_t waitMs) override {
    collect();
    if (line_.arrived.empty()) {
      auto until = line_.now + std::chrono::milliseconds(waitMs);
      if (const auto due = line_.rom.nextDue()) until = std::min(until, std::max(*due, line_.now));
      line_.now = until;
      collect();
    }
    if (line_.arrived.empty()) return aErrNotReady;
    byte = line_.arrived.front();
    line_.arrived.pop_front();
    return aErrNone;
  }
  // Changes only the client's side; the test compares this with the ROM's rate to catch ends that
  // disagree.
  aErr setBaudRate(uint32_t baud) override {
    line_.baud = baud;
    return aErrNone;
  }

 private:
  // Moves every byte the ROM has due by now onto the arrived queue; a dead line yields none.
  void collect() {
    if (line_.dead) return;
    for (uint8_t b : line_.rom.takeDue(line_.now)) line_.arrived.push_back(b);
  }
  Line& line_;
};

// A client attached to the line and synchronised with the boot ROM.
void attachAndSync(NXPSerialClass& client, Line& line) {
  // A failed ASSERT returns only from this helper, so callers continue after it; the failure is
  // still recorded.
  ASSERT_EQ(client.Attach(std::make_unique<RomLine>(line), line.baud), aErrNone);
  ASSERT_EQ(client.Sync(), aErrNone);
}

// Byte i is seed + 13*i + i/128, mod 256; e.g. seed 7 at i=128 gives 7+1664+1 = 1672, which is
// 136. The i/128 term keeps 128-byte blocks from repeating.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(seed + i * 13 + (i >> 7));
  return bytes;
}

// Copies n bytes of the ROM's flash from address; address plus n must lie inside the flash.
Bytes flashAt(const IspRom& rom, uint32_t address, size_t n) {
  return Bytes(rom.flash().begin() + address, rom.flash().begin() + address + long(n));
}

// Unlocked, all sectors erased, echo as asked.
void readyToFlash(NXPSerialClass& client, Line& line, bool echo) {
  // Unlocks, then prepares and erases all sectors 0 to 29. Echo is turned off only when asked,
  // since the ROM starts with it on.
  attachAndSync(client, line);
  ASSERT_EQ(client.Unlock(), aErrNone);
  ASSERT_EQ(client.Prepare(0, 29), aErrNone);
  ASSERT_EQ(client.Erase(0, 29), aErrNone);
  if (!echo) { ASSERT_EQ(client.SetEcho(false), aErrNone); }
}

}  // namespace

// Sectors 0 to 15 are 4 KB each (0xFFFF is 15), and from 0x10000 they are 32 KB each (0x78000 to
// 0x7FFFF is 29). Any address from 0x80000 maps to 30, one past the last. Copy lengths round up to
// 256, 512, 1024 or 4096, and anything above 4096 is kept as is. Error texts come from the decimal
// code, with or without a line end; codes outside the table give "Unknown error".
TEST(NXPSerialTables, SectorsCopyLengthsAndErrorTexts) {
  struct {
    uint32_t address, sector;
  } sectors[] = {{0, 0},        {0xFFFF, 15},  {0x10000, 16},   {0x17FFF, 16},
                 {0x7FFFF, 29}, {0x80000, 30}, {0xFFFFFFFF, 30}};
  for (const auto& s : sectors)
    EXPECT_EQ(NXPSerialClass::SectorFromAddress(s.address), s.sector) << s.address;

  struct {
    uint32_t n, length;
  } copies[] = {{1, 256},     {100, 256},   {256, 256},   {257, 512},
                {1000, 1024}, {1808, 4096}, {4096, 4096}, {5000, 5000}};
  for (const auto& c : copies) EXPECT_EQ(NXPSerialClass::CopyLength(c.n), c.length) << c.n;

  EXPECT_STREQ(NXPSerialClass::GetErrorText("0\r\n"), "CMD_SUCCESS");
  EXPECT_STREQ(NXPSerialClass::GetErrorText("10\r\n"), "COMPARE_ERROR");
  EXPECT_STREQ(NXPSerialClass::GetErrorText("19"), "CODE_READ_PROTECTION_ENABLED");
  EXPECT_STREQ(NXPSerialClass::GetErrorText("21"), "Unknown error");
  EXPECT_STREQ(NXPSerialClass::GetErrorText("-1"), "Unknown error");
}

// Connect takes the first table rate at or above the request, and the trace names its table index:
// 76800 becomes 115200 at index 6, and 1 becomes 2400 at index 0. A request above the table falls
// back to 9600 at index 2. A missing port gives aErrNotFound.
TEST(NXPSerialConnect, PicksTheTableRateAtOrAboveTheRequest) {
  int master = -1, slave = -1;
  char path[256];
  ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
  struct {
    uint32_t requested, rate;
    int index;
  } cases[] = {
      {115200, 115200, 6}, {76800, 115200, 6}, {9600, 9600, 2}, {1, 2400, 0}, {460800, 9600, 2}};
  for (const auto& c : cases) {
    TraceCapture trace(DEBUG_NXPSerial);
    NXPSerialClass client;
    EXPECT_EQ(client.Connect(path, c.requested), aErrNone);
    EXPECT_EQ(client.Baud(), c.rate);
    EXPECT_TRUE(trace.has("Creating serial connection: [" + std::string(path) + "] stream baud:" +
                          std::to_string(c.index) + "(" + std::to_string(c.rate) + ")\n"))
        << trace.text();
  }
  NXPSerialClass client;
  EXPECT_EQ(client.Connect("/dev/no-such-port", 115200), aErrNotFound);
  close(slave);
  close(master);
}

// The part number 0x26013F37 and boot version 4.1 are the emulator's defaults; only the unique ID
// is set here.
TEST(NXPSerialIdentity, ReadsTheUniqueSerialNumberPartAndBootVersion) {
  RomSettings settings;
  settings.uniqueId = {0x11223344, 0x0, 0xFFFFFFFF, 0x8000001};
  Line line(settings);
  NXPSerialClass client;
  attachAndSync(client, line);
  ASSERT_EQ(client.GetDeviceID(), aErrNone);
  EXPECT_EQ(client.DeviceSerialNumber(), settings.uniqueId);
  int64_t part = 0;
  ASSERT_EQ(client.GetPartNumber(part), aErrNone);
  EXPECT_EQ(part, 0x26013F37);
  uint8_t major = 0, minor = 0;
  ASSERT_EQ(client.GetBootLoaderVersion(major, minor), aErrNone);
  EXPECT_EQ(major, 4);
  EXPECT_EQ(minor, 1);
  EXPECT_TRUE(client.Echo()) << "the boot ROM starts with echo on";
}

// A refused "N" must return aErrParam and leave the serial number all zero.
TEST(NXPSerialIdentity, AFailedOrCutShortIdAnswerLeavesNoFingerprint) {
  RomSettings failing;
  failing.failingCommands['N'] = 1;
  Line refused(failing);
  NXPSerialClass client;
  attachAndSync(client, refused);
  EXPECT_EQ(client.GetDeviceID(), aErrParam);
  EXPECT_EQ(client.DeviceSerialNumber(), (std::array<uint32_t, 4>{}));

  RomSettings cut;
  // The byte budget lets the first ID request through, so the second meets silence and must fail
  // instead of hanging.
  cut.silentAfterBytes = 1 + 14 + 7 + 3;  // answers the sync and "N", then goes quiet
  Line quiet(cut);
  NXPSerialClass other;
  attachAndSync(other, quiet);
  ASSERT_EQ(other.GetDeviceID(), aErrNone) << "this much still answers";
  EXPECT_NE(other.GetDeviceID(), aErrNone);
}

// On a dead line Sync must give up with aErrNotReady. Every wait it makes shows on the virtual
// clock, so their total is bounded.
TEST(NXPSerialSync, NoBootRomMeansNoSyncWithinABoundedWait) {
  Line line;
  line.dead = true;
  NXPSerialClass client;
  ASSERT_EQ(client.Attach(std::make_unique<RomLine>(line), 115200), aErrNone);
  EXPECT_EQ(client.Sync(), aErrNotReady);
  // The "?" and the line end that asks a synchronised ROM for its return code.
  EXPECT_LT(line.elapsed(), 2s);
}

// A ROM that an earlier run or step synchronised reads "?" as a command character, not as a
// handshake: the next client still gets through to it, and finds it echoing as after a fresh
// handshake whatever the earlier one left.
TEST(NXPSerialSync, AnAlreadySynchronisedRomIsTakenAsItIs) {
  struct Case {
    const char* name;
    bool earlierSync;
    bool earlierEcho;
  };
  const Case cases[] = {{"fresh from reset", false, true},
                        {"synchronised, echo on", true, true},
                        {"synchronised, echo off", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RomSettings settings;
    settings.uniqueId = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    Line line(settings);
    // The earlier client leaves the ROM synchronised, with echo on or off. The new client's Sync
    // must bring both ends to echo on.
    if (c.earlierSync) {
      NXPSerialClass earlier;
      attachAndSync(earlier, line);
      ASSERT_EQ(earlier.GetDeviceID(), aErrNone);
      if (!c.earlierEcho) { ASSERT_EQ(earlier.SetEcho(false), aErrNone); }
    }
    NXPSerialClass client;
    attachAndSync(client, line);
    EXPECT_TRUE(client.Echo());
    EXPECT_TRUE(line.rom.echo());
    ASSERT_EQ(client.GetDeviceID(), aErrNone);
    EXPECT_EQ(client.DeviceSerialNumber(), settings.uniqueId);
    ASSERT_EQ(client.Unlock(), aErrNone);
    // The last command the ROM logged must be the unlock exactly as sent, which shows the ROM took
    // it as a command after the second handshake.
    EXPECT_EQ(line.rom.commands().back(), "U 23130");
  }
}

// Each call has an argument the client must reject. The ROM's bytesIn counter is unchanged at the
// end, so every check happens before anything is written.
TEST(NXPSerialCommands, ArgumentErrorsAreRefusedBeforeAnythingIsSent) {
  Line line;
  NXPSerialClass client;
  attachAndSync(client, line);
  const uint64_t before = line.rom.stats().bytesIn;
  const uint8_t data[8] = {};
  uint8_t destination[8];
  EXPECT_EQ(client.Prepare(5, 3), aErrParam);
  EXPECT_EQ(client.Erase(5, 3), aErrParam);
  EXPECT_EQ(client.CopyToFlash(0x1080, NXPSerialClass::WRITE_ADDRESS, 256), aErrParam);
  EXPECT_EQ(client.CopyToFlash(0x1000, NXPSerialClass::WRITE_ADDRESS, 2048), aErrParam);
  EXPECT_EQ(client.Write(NXPSerialClass::WRITE_ADDRESS, 0, data), aErrParam);
  EXPECT_EQ(client.Write(NXPSerialClass::WRITE_ADDRESS, 6, data), aErrParam);
  EXPECT_EQ(client.Read(0, 6, destination), aErrParam);
  EXPECT_EQ(client.FlashPiece(0, data, 0), aErrParam);
  EXPECT_EQ(client.SetBaudRate(460800), aErrParam);
  EXPECT_EQ(line.rom.stats().bytesIn, before);
}

// One Prepare answer: the echo mode, the code the ROM answers with, and the error the client must
// return.
struct ReturnCodeCase {
  const char* name;
  bool echo;
  int code;
  aErr expected;
};

class NXPSerialReturnCode : public testing::TestWithParam<ReturnCodeCase> {};

// The whole decimal code decides: with echo on the old check looked only at the digit before
// the line end, so "10" (COMPARE_ERROR) passed as success.
TEST_P(NXPSerialReturnCode, OnlyCodeZeroIsSuccess) {
  const ReturnCodeCase& c = GetParam();
  RomSettings settings;
  // Makes the ROM answer "P" with this code. A failure must also trace the code's name.
  settings.failingCommands['P'] = c.code;
  Line line(settings);
  NXPSerialClass client;
  attachAndSync(client, line);
  if (!c.echo) { ASSERT_EQ(client.SetEcho(false), aErrNone); }
  TraceCapture trace(DEBUG_NXPSerial);
  EXPECT_EQ(client.Prepare(0, 1), c.expected);
  if (c.expected == aErrParam) {
    const std::string name = NXPSerialClass::GetErrorText(std::to_string(c.code).c_str());
    EXPECT_TRUE(trace.has("Error response ==>[" + name + "]\n")) << trace.text();
  }
}

// The last argument turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Table, NXPSerialReturnCode,
    testing::Values(ReturnCodeCase{"EchoOnSuccess", true, 0, aErrNone},
                    ReturnCodeCase{"EchoOnParamError", true, 12, aErrParam},
                    ReturnCodeCase{"EchoOnCompareError", true, 10, aErrParam},
                    ReturnCodeCase{"EchoOnInvalidCommand", true, 1, aErrParam},
                    ReturnCodeCase{"EchoOffSuccess", false, 0, aErrNone},
                    ReturnCodeCase{"EchoOffCompareError", false, 10, aErrParam},
                    ReturnCodeCase{"EchoOffNotPrepared", false, 9, aErrParam}),
    [](const testing::TestParamInfo<ReturnCodeCase>& info) { return info.param.name; });

// Each command letter is refused with code 19. Afterwards echo must still be on and the client's
// rate still 115200, including after the refused "B".
TEST(NXPSerialCommands, EachCommandsRefusalIsAFailure) {
  struct {
    char letter;
    std::function<aErr(NXPSerialClass&)> call;
  } cases[] = {
      {'U', [](NXPSerialClass& c) { return c.Unlock(); }},
      {'E', [](NXPSerialClass& c) { return c.Erase(0, 0); }},
      {'C', [](NXPSerialClass& c) { return c.CopyToFlash(0, NXPSerialClass::WRITE_ADDRESS, 256); }},
      {'A', [](NXPSerialClass& c) { return c.SetEcho(false); }},
      {'B', [](NXPSerialClass& c) { return c.SetBaudRate(9600); }},
      {'J',
       [](NXPSerialClass& c) {
         int64_t part;
         return c.GetPartNumber(part);
       }},
      {'K',
       [](NXPSerialClass& c) {
         uint8_t a, b;
         return c.GetBootLoaderVersion(a, b);
       }},
      {'W',
       [](NXPSerialClass& c) {
         const uint8_t d[4] = {};
         return c.Write(NXPSerialClass::WRITE_ADDRESS, 4, d);
       }},
      {'R',
       [](NXPSerialClass& c) {
         uint8_t d[4];
         return c.Read(0, 4, d);
       }},
  };
  for (const auto& c : cases) {
    RomSettings settings;
    settings.failingCommands[c.letter] = 19;
    Line line(settings);
    NXPSerialClass client;
    attachAndSync(client, line);
    EXPECT_EQ(c.call(client), aErrParam) << c.letter;
    EXPECT_TRUE(client.Echo()) << c.letter;
    EXPECT_EQ(line.baud, 115200u) << c.letter << ": a refused rate leaves the port as it was";
  }
}

// A checksum follows every LINES_PER_CHECKSUM lines and the last line, so 92 lines give five
// checksums. RAM must hold the data in both echo modes.
TEST(NXPSerialWrite, FourKilobytesGoAsNinetyTwoLinesWithFiveChecksums) {
  for (bool echo : {true, false}) {
    Line line;
    NXPSerialClass client;
    attachAndSync(client, line);
    if (!echo) { ASSERT_EQ(client.SetEcho(false), aErrNone); }
    const Bytes data = pattern(4096, 7);
    ASSERT_EQ(client.Write(NXPSerialClass::WRITE_ADDRESS, 4096, data.data()), aErrNone) << echo;
    EXPECT_EQ(line.rom.stats().checksumsAccepted, 5u) << "after lines 20, 40, 60, 80 and 92";
    const uint8_t* ram = line.rom.memory().at(NXPSerialClass::WRITE_ADDRESS, 4096);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), ram)) << echo;
  }
}

// The ROM asks for the checksum to be resent the given number of times. One or two resends still
// succeed with the data intact, and a third makes Write fail with aErrTimeout.
TEST(NXPSerialWrite, SurvivesTwoResendsAndGivesUpOnTheThird) {
  struct {
    int resends;
    aErr expected;
  } cases[] = {{1, aErrNone}, {2, aErrNone}, {3, aErrTimeout}};
  for (const auto& c : cases) {
    RomSettings settings;
    settings.resendChecksums = c.resends;
    Line line(settings);
    NXPSerialClass client;
    attachAndSync(client, line);
    ASSERT_EQ(client.SetEcho(false), aErrNone);
    const Bytes data = pattern(2048, 1);
    EXPECT_EQ(client.Write(NXPSerialClass::WRITE_ADDRESS, 2048, data.data()), c.expected)
        << c.resends;
    if (c.expected == aErrNone) {
      const uint8_t* ram = line.rom.memory().at(NXPSerialClass::WRITE_ADDRESS, 2048);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), ram));
    }
  }
}

TEST(NXPSerialWrite, NoAnswerToAChecksumIsAnIoErrorWithinItsBudget) {
  RomSettings settings;
  // Sync, "A 0" and the "W" command get through; the data and its checksum do not.
  settings.silentAfterBytes = 1 + 14 + 7 + 5 + std::string("W 268439552 100\r\n").size();
  Line line(settings);
  NXPSerialClass client;
  attachAndSync(client, line);
  ASSERT_EQ(client.SetEcho(false), aErrNone);
  const Bytes data = pattern(100, 2);
  const auto start = line.elapsed();
  // The unanswered checksum must give aErrIO within three virtual seconds.
  EXPECT_EQ(client.Write(NXPSerialClass::WRITE_ADDRESS, 100, data.data()), aErrIO);
  EXPECT_LT(line.elapsed() - start, 3s);
}

// The data is placed in the ROM's memory at 0x3000, then read back in both echo modes.
TEST(NXPSerialRead, ReadsBackWhatFlashHolds) {
  for (bool echo : {true, false}) {
    Line line;
    const Bytes data = pattern(2000, 3);
    std::copy(data.begin(), data.end(), line.rom.memory().at(0x3000, 2000));
    NXPSerialClass client;
    attachAndSync(client, line);
    if (!echo) { ASSERT_EQ(client.SetEcho(false), aErrNone); }
    Bytes back(2000);
    // Without echo, reading an "echo" of the OK would have eaten the next block's first bytes.
    ASSERT_EQ(client.Read(0x3000, 2000, back.data()), aErrNone) << echo;
    EXPECT_EQ(back, data) << echo;
  }
}

// A line that answers every read with empty data lines whose checksum (0) is right for the
// nothing they carry: each group is "valid", yet no byte ever arrives. It echoes what it is
// sent and counts the client's verdicts; it gives up after a thousand groups.
class EmptyLinesForever : public NXPSerialTransport {
 public:
  // Counts of the client's "OK" and "RESEND" lines, checked after the read fails.
  int acknowledged = 0;
  int resends = 0;

  // Echoes every write. A read command, one starting "R ", gets a success code and turns on the
  // endless answers.
  aErr write(const uint8_t* data, size_t length) override {
    const std::string text(reinterpret_cast<const char*>(data), length);
    queue_ += text;
    if (text.rfind("R ", 0) == 0) {
      queue_ += "0\r\n";
      answering_ = true;
    }
    acknowledged += text == "OK\r\n";
    resends += text == "RESEND\r\n";
    return aErrNone;
  }
  // Whenever the queue runs dry after a read command, it adds one group: LINES_PER_CHECKSUM empty
  // lines and checksum 0. After kGroups groups reads return aErrNotReady, which stops a client
  // that never gives up.
  aErr read(uint8_t& byte, uint32_t) override {
    if (queue_.empty() && answering_ && groups_ < kGroups) {
      ++groups_;
      for (int line = 0; line < NXPSerialClass::LINES_PER_CHECKSUM; ++line) queue_ += "\r\n";
      queue_ += "0\r\n";
    }
    if (queue_.empty()) return aErrNotReady;
    byte = uint8_t(queue_.front());
    queue_.erase(0, 1);
    return aErrNone;
  }
  aErr setBaudRate(uint32_t) override { return aErrNone; }

 private:
  static constexpr int kGroups = 1000;
  std::string queue_;
  bool answering_ = false;
  int groups_ = 0;
};

// The client must never accept an empty group, and must resend MAX_READ_RETRY - 1 times before
// failing.
TEST(NXPSerialRead, LinesThatCarryNoDataAreRefusedNotAcknowledgedForever) {
  auto owned = std::make_unique<EmptyLinesForever>();
  EmptyLinesForever& line = *owned;
  NXPSerialClass client;
  ASSERT_EQ(client.Attach(std::move(owned), 115200), aErrNone);
  uint8_t back[8];
  EXPECT_NE(client.Read(0, sizeof back, back), aErrNone);
  EXPECT_EQ(line.acknowledged, 0);
  EXPECT_EQ(line.resends, NXPSerialClass::MAX_READ_RETRY - 1);
}

// Erased bytes are 0xFF, so the zero fill shows whether each sector was erased. At 100 ms per
// sector, 30 sectors take at least 3000 virtual ms.
TEST(NXPSerialErase, WaitsForTheChipToEraseEverySector) {
  RomSettings settings;
  settings.flashFill = 0x00;
  settings.eraseMsPerSector = 100;
  Line line(settings);
  NXPSerialClass client;
  attachAndSync(client, line);
  ASSERT_EQ(client.Unlock(), aErrNone);
  ASSERT_EQ(client.Prepare(0, 29), aErrNone);
  const auto start = line.elapsed();
  EXPECT_EQ(client.Erase(0, 29), aErrNone);
  EXPECT_GE(line.elapsed() - start, 3000ms) << "answered only once 30 sectors were erased";
  EXPECT_TRUE(std::all_of(line.rom.flash().begin(), line.rom.flash().end(),
                          [](uint8_t b) { return b == 0xFF; }));
  // This Prepare succeeds only if Erase took its own answer from the line.
  EXPECT_EQ(client.Prepare(0, 0), aErrNone)
      << "the answer was taken, not left for the next command";
}

// At 60 s per sector the ROM answers far too late, so Erase must give up with aErrNotReady within
// 10 virtual seconds.
TEST(NXPSerialErase, AChipThatNeverAnswersTheEraseFailsWithinSeconds) {
  RomSettings settings;
  settings.eraseMsPerSector = 60000;
  Line line(settings);
  NXPSerialClass client;
  attachAndSync(client, line);
  ASSERT_EQ(client.Unlock(), aErrNone);
  ASSERT_EQ(client.Prepare(0, 29), aErrNone);
  EXPECT_EQ(client.Erase(0, 29), aErrNotReady);
  EXPECT_LT(line.elapsed(), 10s);
}

// After the switch, the client's port, the ROM and the client's record all read 9600. A zero
// bytesAtWrongRate shows no byte went out before the ROM switched. The repeat at the same rate
// must send no second "B 9600 1".
TEST(NXPSerialBaud, TheChipIsSwitchedFirstAndNoByteGoesAtAnotherRate) {
  Line line;
  NXPSerialClass client;
  attachAndSync(client, line);
  ASSERT_EQ(client.SetBaudRate(9600), aErrNone);
  EXPECT_EQ(line.baud, 9600u);
  EXPECT_EQ(line.rom.baud(), 9600u);
  EXPECT_EQ(client.Baud(), 9600u);
  int64_t part = 0;
  EXPECT_EQ(client.GetPartNumber(part), aErrNone);
  EXPECT_EQ(client.SetBaudRate(9600), aErrNone) << "already there";
  EXPECT_EQ(line.rom.stats().bytesAtWrongRate, 0u);
  EXPECT_EQ(std::count(line.rom.commands().begin(), line.rom.commands().end(), "B 9600 1"), 1);
}

// 4800 is refused with aErrParam, the client's side stays at 115200, and the next command gets
// through at that rate.
TEST(NXPSerialBaud, ARateTheChipRefusesLeavesBothEndsWhereTheyWere) {
  RomSettings settings;
  Line line(settings);
  NXPSerialClass client;
  attachAndSync(client, line);
  EXPECT_EQ(client.SetBaudRate(4800), aErrParam) << "the boot ROM takes 9600 and up";
  EXPECT_EQ(line.baud, 115200u);
  int64_t part = 0;
  EXPECT_EQ(client.GetPartNumber(part), aErrNone);
  EXPECT_EQ(line.rom.stats().bytesAtWrongRate, 0u);
}

// 4096 bytes at 0x8000 fill sector 8, so exactly one "P 8 8" is expected.
TEST(NXPSerialFlash, APieceGoesToFlashThroughRam) {
  Line line;
  NXPSerialClass client;
  readyToFlash(client, line, false);
  const Bytes data = pattern(4096, 5);
  ASSERT_EQ(client.FlashPiece(0x8000, data.data(), 4096), aErrNone);
  EXPECT_EQ(flashAt(line.rom, 0x8000, 4096), data);
  EXPECT_EQ(std::count(line.rom.commands().begin(), line.rom.commands().end(), "P 8 8"), 1);
}

// 1807 bytes are copied as CopyLength(1807) = 4096, so the rest of the 4 KB must read 0xFF.
TEST(NXPSerialFlash, ARaggedLastPieceIsPaddedWithErasedBytes) {
  Line line;
  NXPSerialClass client;
  readyToFlash(client, line, true);
  const Bytes data = pattern(1807, 9);  // not even whole words
  ASSERT_EQ(client.FlashPiece(0xA000, data.data(), 1807), aErrNone);
  EXPECT_EQ(flashAt(line.rom, 0xA000, 1807), data);
  EXPECT_EQ(flashAt(line.rom, 0xA000 + 1807, 4096 - 1807), Bytes(4096 - 1807, 0xFF));
}

// The second piece is copied as 256 bytes, so bytes 100 to 255 must be 0xFF, not the 0x11 the
// first piece left in RAM.
TEST(NXPSerialFlash, NothingThePreviousPieceLeftInRamReachesTheFlash) {
  Line line;
  NXPSerialClass client;
  readyToFlash(client, line, false);
  const Bytes first(4096, 0x11);
  const Bytes last = pattern(100, 4);
  ASSERT_EQ(client.FlashPiece(0x0000, first.data(), 4096), aErrNone);
  ASSERT_EQ(client.FlashPiece(0x1000, last.data(), 100), aErrNone);
  EXPECT_EQ(flashAt(line.rom, 0x1000, 100), last);
  EXPECT_EQ(flashAt(line.rom, 0x1000 + 100, 256 - 100), Bytes(156, 0xFF));
}

// 0x1800 + 0x1000 = 0x2800 crosses into sector 2 at 0x2000, so both sectors must be prepared.
TEST(NXPSerialFlash, ACopyThatRunsIntoTheNextSectorPreparesItToo) {
  Line line;
  NXPSerialClass client;
  readyToFlash(client, line, false);
  const Bytes data = pattern(1100, 6);  // copied as 4096 bytes from 0x1800: sectors 1 and 2
  ASSERT_EQ(client.FlashPiece(0x1800, data.data(), 1100), aErrNone);
  EXPECT_EQ(flashAt(line.rom, 0x1800, 1100), data);
}

TEST(NXPSerialFlash, EachFailingStepIsReported) {
  struct {
    char letter;
    const char* message;
  } cases[] = {{'W', "\t Write to RAM failed\n"},
               {'P', "\t Prepare failed\n"},
               {'C', "\t Transfer to flash failed\n"}};
  for (const auto& c : cases) {
    Line line;
    NXPSerialClass client;
    readyToFlash(client, line, false);
    // Set after readyToFlash, so only the piece's own steps meet code 9. Each step's failure must
    // be traced and returned as aErrParam.
    line.rom.settings().failingCommands[c.letter] = 9;
    TraceCapture trace(DEBUG_Updater);
    const Bytes data = pattern(256, 1);
    EXPECT_EQ(client.FlashPiece(0, data.data(), 256), aErrParam) << c.letter;
    EXPECT_TRUE(trace.has(c.message)) << trace.text();
  }
}

// The real serial port under the client, against the emulated ROM behind a pseudo-terminal:
// the recovery's sequence of two sessions, the second at another line rate, with paced answers.
TEST(NXPSerialOverPty, ProgramsAnImageOverAPseudoTerminal) {
  RomSettings settings;
  settings.pacing = true;
  settings.eraseMsPerSector = 20;
  settings.flashFill = 0x5A;
  IspRom rom(settings);
  lpcisprom::PtyServer server(rom, 115200);
  // Writing any count to this eventfd tells serve to return, so the thread can be joined.
  const int stop = eventfd(0, EFD_CLOEXEC);
  std::thread serving([&] { server.serve(stop); });

  std::array<uint32_t, 4> fingerprint{};
  {
    // The probe session only reads the fingerprint; its port closes at the end of this block.
    NXPSerialClass probe;
    ASSERT_EQ(probe.Connect(server.slavePath(), 115200), aErrNone);
    ASSERT_EQ(probe.Sync(), aErrNone);
    ASSERT_EQ(probe.GetDeviceID(), aErrNone);
    fingerprint = probe.DeviceSerialNumber();
  }
  const Bytes image = pattern(10003, 8);
  aErr flashed = aErrUnknown;
  {
    NXPSerialClass client;
    ASSERT_EQ(client.Connect(server.slavePath(), 115200), aErrNone);
    // The second session switches to 57600 before flashing, so the image goes at a different rate
    // from the probe.
    EXPECT_EQ(client.SetBaudRate(57600), aErrNone);
    EXPECT_EQ(client.Unlock(), aErrNone);
    EXPECT_EQ(client.Prepare(0, 29), aErrNone);
    EXPECT_EQ(client.Erase(0, 29), aErrNone);
    EXPECT_EQ(client.SetEcho(false), aErrNone);
    flashed = aErrNone;
    // The last piece is the ragged 10003 mod MAX_PIECE bytes, and the loop stops at the first
    // piece that fails.
    for (uint32_t offset = 0; offset < image.size() && flashed == aErrNone;
         offset += NXPSerialClass::MAX_PIECE) {
      const uint32_t piece =
          std::min<uint32_t>(NXPSerialClass::MAX_PIECE, uint32_t(image.size()) - offset);
      flashed = client.FlashPiece(offset, image.data() + offset, piece);
    }
    // Echo goes back on before ExecuteFrom.
    EXPECT_EQ(client.SetEcho(true), aErrNone);
    EXPECT_EQ(client.ExecuteFrom(0), aErrNone);
  }
  uint64_t one = 1;
  ASSERT_EQ(write(stop, &one, sizeof one), ssize_t(sizeof one));
  serving.join();
  close(stop);

  EXPECT_EQ(fingerprint, settings.uniqueId);
  EXPECT_EQ(flashed, aErrNone);
  EXPECT_EQ(flashAt(rom, 0, image.size()), image);
  // The ROM must have started at address 0, with no byte received at the wrong rate across both
  // sessions.
  EXPECT_EQ(rom.startedAt(), 0u);
  EXPECT_EQ(rom.stats().bytesAtWrongRate, 0u);
}
