#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ImxSdpRomProcess.h"
#include "MemoryDump.h"
#include "UpdaterProcess.h"
#include "WholeFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kImxUart = "/usr/bin/imx_uart";
constexpr uint32_t kLoadAddress = 0x20000000;
constexpr uint32_t kIvtOffset = 0x400;
constexpr uint32_t kDcdOffset = 0x440;
constexpr uint32_t kPayloadOffset = 0x480;

void putLe(Bytes& image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void putBe(Bytes& out, uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}

// A bootable image as the chip's tools make it: the image starts at 0x20000000 and holds at
// 0x400 an image vector table (entry 0x20000800, boot data right after it) and a device
// configuration table that sets two registers; the rest is a payload pattern.
Bytes bootableImage() {
  Bytes image(kPayloadOffset + 2000, 0);
  const uint32_t ivt = kLoadAddress + kIvtOffset;
  image[kIvtOffset] = 0xD1;
  image[kIvtOffset + 2] = 0x20;
  image[kIvtOffset + 3] = 0x40;
  putLe(image, kIvtOffset + 4, kLoadAddress + 0x800);
  putLe(image, kIvtOffset + 12, kLoadAddress + kDcdOffset);
  putLe(image, kIvtOffset + 16, ivt + 0x20);
  putLe(image, kIvtOffset + 20, ivt);
  putLe(image, kIvtOffset + 0x20, kLoadAddress);
  putLe(image, kIvtOffset + 0x24, static_cast<uint32_t>(image.size()));

  Bytes writes = {0xCC};
  putBe(writes, 4 + 16, 2);
  writes.push_back(4);
  for (uint32_t word : {0x400AC044u, 0x12345678u, 0x400AC048u, 0xCAFEF00Du}) putBe(writes, word, 4);
  Bytes dcd = {0xD2};
  putBe(dcd, static_cast<uint32_t>(4 + writes.size()), 2);
  dcd.push_back(0x40);
  dcd.insert(dcd.end(), writes.begin(), writes.end());
  std::copy(dcd.begin(), dcd.end(), image.begin() + kDcdOffset);

  for (size_t i = kPayloadOffset; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 7 + 3);
  return image;
}

// An independent serial download client, Debian's imx_uart, loads an image through the
// emulator's pseudo-terminal: the emulator is trusted only because that client agrees with it.
TEST(ImxSdpRomProgram, ImxUartLoadsConfiguresVerifiesAndStartsAnImage) {
  if (access(kImxUart, X_OK) != 0)
    GTEST_SKIP() << kImxUart << " is missing (package imx-usb-loader)";

  UpdaterProcess client;
  client.SetProgram(kImxUart);
  client.SetTimeoutSeconds(60);
  const std::string config = client.Home() + "/mxrt1050.conf";
  const std::string imagePath = client.Home() + "/loader.imx";
  const std::string dump = client.Home() + "/memory.txt";
  // hid framing, 1024-byte data blocks, the DCD staged in OCRAM, then the RAM areas.
  WriteText(config, "mxrt1050\nhid,1024,0x20200000,0x20000000,128K,0x20200000,256K\n");
  const Bytes image = bootableImage();
  WriteText(imagePath, std::string(image.begin(), image.end()));

  // The started image greets on the line, which is what imx_uart waits for after the jump.
  imxsdprom::ImxSdpRomProcess rom(UPDATER_BINARY_DIR "/imx-sdp-rom",
                                  {"--memory-dump", dump, "--banner", "loader up\r\n"});
  // The client runs under an id of its own; the port is the test's pseudo-terminal.
  ASSERT_EQ(chmod(rom.portPath().c_str(), 0666), 0);

  ProcessResult run = client.Run({"-v", "-n", rom.portPath(), config, imagePath});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::string output = run.out + run.err;
  EXPECT_NE(output.find("association phase succeeded"), std::string::npos) << output;
  EXPECT_NE(output.find("succeeded (security 0x56787856, status 0x128a8a12)"), std::string::npos)
      << output;
  EXPECT_NE(output.find("succeeded (security 0x56787856, status 0x88888888)"), std::string::npos)
      << output;
  EXPECT_NE(output.find("Verify success"), std::string::npos) << output;
  EXPECT_EQ(rom.waitForLine("jump ", 10), "jump 0x20000400 entry 0x20000800");
  ASSERT_EQ(rom.stop(), 0);

  const imxsdprom::RomMemory memory = imxsdprom::readMemoryDump(dump);
  Bytes loaded = memory.read(kLoadAddress, image.size());
  // imx_uart clears the table's DCD pointer in the copy it loads, having carried it out first.
  Bytes expected = image;
  putLe(expected, kIvtOffset + 12, 0);
  EXPECT_EQ(loaded, expected);
  EXPECT_EQ(memory.readWord(0x400AC044), 0x12345678u);
  EXPECT_EQ(memory.readWord(0x400AC048), 0xCAFEF00Du);
}

TEST(ImxSdpRomProgram, RefusesUnknownOptionsAndHasUsage) {
  UpdaterProcess program;
  program.SetProgram(UPDATER_BINARY_DIR "/imx-sdp-rom");
  ProcessResult bad = program.Run({"--hab", "ajar"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("bad value for --hab: ajar"), std::string::npos) << bad.err;
  ProcessResult help = program.Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--memory-dump FILE"), std::string::npos);
}

}  // namespace
