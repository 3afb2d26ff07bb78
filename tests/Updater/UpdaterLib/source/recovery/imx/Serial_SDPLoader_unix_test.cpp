/*
 * Tests the serial SDP loader against a boot ROM emulator behind a pseudo-terminal, and its port
 * handling on bare ptys or device paths. The fixture's connect builds the emulator, then the pty
 * transport in front of it, then an SDPLoader owning a Serial_SDPLoader opened on the transport's
 * path, and requires init to succeed. TearDown releases the loader before the line. The last three
 * tests build the serial loader on their own, with no emulator.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "PtyTransport.h"
#include "SDPLoader.h"
#include "SdpRomCore.h"
#include "Serial_SDPLoader_unix.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is i*31 + i/256, truncated to 8 bits, so each 256-byte block is shifted from the last;
// e.g. i=257 gives 7967+1 = 7968, which is 32 mod 256. Repeated or shifted data therefore fails
// the comparison.
Bytes pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 31 + i / 256);
  return bytes;
}

// The client opens the slave side of a pseudo-terminal whose master side is the boot ROM
// emulator's serial line.
class SerialSdpLoaderTest : public ::testing::Test {
 protected:
  // A failed ASSERT here returns only from connect, but the fatal failure is still recorded
  // against the test.
  void connect(imxsdprom::RomSettings settings = imxsdprom::RomSettings()) {
    rom_ = std::make_unique<imxsdprom::SdpRomCore>(settings);
    line_ = std::make_unique<imxsdprom::PtyTransport>(*rom_);
    loader_ = std::make_unique<SDPLoader>();
    ASSERT_TRUE(loader_->setLoader(std::make_unique<Serial_SDPLoader>(line_->path())));
    ASSERT_EQ(loader_->init(), SDPLoader::SUCCESS);
  }
  void TearDown() override {
    loader_.reset();
    line_.reset();
  }

  std::unique_ptr<imxsdprom::SdpRomCore> rom_;
  std::unique_ptr<imxsdprom::PtyTransport> line_;
  std::unique_ptr<SDPLoader> loader_;
};

// The ROM is expected to log exactly two commands, the second a file write carrying all 9000
// bytes, and to report its configured unique ID as the fingerprint.
TEST_F(SerialSdpLoaderTest, LoadsAnImageWithoutReportIdsAndReadsTheFingerprint) {
  imxsdprom::RomSettings settings;
  settings.uniqueId = 0x5566778811223344;
  connect(settings);
  const Bytes image = pattern(9000);
  ASSERT_EQ(loader_->writeLoader(image, 0x20200000), SDPLoader::SUCCESS);
  EXPECT_EQ(rom_->read(0x20200000, image.size()), image);
  // A report ID on the line would have thrown the ROM's framing off at once.
  ASSERT_EQ(rom_->commands().size(), 2u);
  EXPECT_EQ(rom_->commands()[1].type, imxsdprom::kWriteFile);
  EXPECT_EQ(rom_->commands()[1].count, 9000u);

  uint64_t fingerprint = 0;
  ASSERT_EQ(loader_->getFingerprint(fingerprint), SDPLoader::SUCCESS);
  EXPECT_EQ(fingerprint, 0x5566778811223344u);
}

// Terminal attributes belong to the device, so a second descriptor opened on the slave sees what
// init set on the client's own descriptor.
TEST_F(SerialSdpLoaderTest, SetsTheLineTo115200BaudEightBitsRaw) {
  connect();
  int fd = open(line_->path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  struct termios settings;
  ASSERT_EQ(tcgetattr(fd, &settings), 0);
  close(fd);
  EXPECT_EQ(cfgetispeed(&settings), B115200);
  EXPECT_EQ(cfgetospeed(&settings), B115200);
  // The masked bits must be eight data bits, no parity, one stop bit, no hardware flow control,
  // receiver on and modem lines ignored.
  EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL),
            tcflag_t(CS8 | CREAD | CLOCAL));
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  EXPECT_EQ(settings.c_iflag & (ICRNL | IXON), 0u);
}

// With silentAfterBytes at 0 the ROM never answers, so the fingerprint request must end in
// NOT_ANSWERING.
TEST_F(SerialSdpLoaderTest, SilentRomIsGivenUpAfterFiveProbes) {
  imxsdprom::RomSettings settings;
  settings.silentAfterBytes = 0;
  connect(settings);
  uint64_t fingerprint = 0;
  EXPECT_EQ(loader_->getFingerprint(fingerprint), SDPLoader::NOT_ANSWERING);
  EXPECT_EQ(rom_->commands().size(), 0u);  // hung from the first byte: none carried out
}

// Nothing reads the master side, so the pty buffer fills and writeData must then return -1. The
// cap of 1000 reports ends the loop even if writes never fail, and the EXPECT_LT then fails.
TEST(SerialSdpLoaderLine, WriteToALineNobodyReadsFailsInsteadOfWaitingForEver) {
  int master, slave;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  Serial_SDPLoader serial(name);
  ASSERT_TRUE(serial.init());
  Bytes report(1 + MAX_WRITE_BYTES, 0x5A);
  report[0] = 2;
  ssize_t result = 0;
  int reports = 0;
  // The pty holds a few kilobytes; after that the line takes nothing more.
  while (result >= 0 && reports < 1000) {
    result = serial.writeData(report);
    reports++;
  }
  EXPECT_EQ(result, -1);
  EXPECT_LT(reports, 1000);
  close(slave);
  close(master);
}

// /dev/null opens but is not a terminal, and the other path does not exist; both must make init
// fail.
TEST(SerialSdpLoaderLine, OnlyATerminalOpens) {
  for (const char* path : {"/dev/null", "/nonexistent/ttyUSB0"}) {
    SDPLoader loader;
    ASSERT_TRUE(loader.setLoader(std::make_unique<Serial_SDPLoader>(path)));
    EXPECT_EQ(loader.init(), SDPLoader::INIT_FAILED) << path;
  }
}

// The first four bytes are the security word, and the word at index 0 is read little-endian from
// bytes 4 to 7: 0x12, 0x8A, 0x8A, 0x13 give 0x138A8A12. Seven bytes are fewer than the (0+2)*4 = 8
// needed, so the call fails. No init is done because parsing needs no port.
TEST(SerialSdpLoaderLine, AnswerWordFollowsTheSecurityWord) {
  Serial_SDPLoader serial("/dev/null");
  Bytes answer = {0x56, 0x78, 0x78, 0x56, 0x12, 0x8A, 0x8A, 0x13};
  uint32_t word = 0;
  ASSERT_TRUE(serial.getDataFromBuffer(answer, 0, word));
  EXPECT_EQ(word, 0x138A8A12u);
  answer.pop_back();
  EXPECT_FALSE(serial.getDataFromBuffer(answer, 0, word));
}

}  // namespace
