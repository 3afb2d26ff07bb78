// The lpc-isp-rom program against a third-party ISP client: Debian's lpc21isp programs an
// image through the emulated boot ROM, and the emulated flash must then hold the image.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "LpcIspRomProcess.h"
#include "UpdaterProcess.h"
#include "WholeFile.h"

using lpcisprom::LpcIspRomProcess;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kRom = UPDATER_BINARY_DIR "/lpc-isp-rom";
const std::string kClient = "/usr/bin/lpc21isp";

// Random-looking code whose first eight words sum to zero, as the boot ROM wants of valid user
// code, so the client has no reason to patch the image.
Bytes image(size_t size) {
  Bytes bytes(size);
  uint32_t state = 0x2545F491;
  for (auto& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = uint8_t(state);
  }
  uint32_t sum = 0;
  for (int w = 0; w < 7; ++w) {
    const uint8_t* word = &bytes[size_t(4 * w)];
    sum += uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 |
           uint32_t(word[3]) << 24;
  }
  const uint32_t check = 0u - sum;
  for (int i = 0; i < 4; ++i) bytes[28 + i] = uint8_t(check >> (8 * i));
  return bytes;
}

struct ClientCase {
  const char* name;
  std::vector<std::string> romOptions;
  std::vector<std::string> clientOptions;
  const char* baud;
  size_t size;
};

class LpcIspRomWithLpc21isp : public testing::TestWithParam<ClientCase> {};

}  // namespace

TEST_P(LpcIspRomWithLpc21isp, ProgramsTheImageIntoTheEmulatedFlash) {
  if (access(kClient.c_str(), X_OK) != 0)
    GTEST_SKIP() << "lpc21isp is not installed (scripts/install-deps.sh installs it)";
  const ClientCase& c = GetParam();
  UpdaterProcess client;
  client.SetProgram(kClient);
  client.SetTimeoutSeconds(120);
  const std::string imagePath = client.Home() + "/image.bin";
  const Bytes written = image(c.size);
  std::ofstream(imagePath, std::ios::binary)
      .write(reinterpret_cast<const char*>(written.data()), long(written.size()));

  const std::string dump = client.Home() + "/flash.bin";
  std::vector<std::string> romOptions = c.romOptions;
  romOptions.insert(romOptions.end(), {"--flash-dump", dump});
  LpcIspRomProcess rom(kRom, romOptions);
  // The client runs under a uid of its own; the port must be its to open.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(rom.port().c_str(), UpdaterProcess::kChildId, UpdaterProcess::kChildId), 0);
  }

  std::vector<std::string> arguments = c.clientOptions;
  arguments.insert(arguments.end(), {"-bin", imagePath, rom.port(), c.baud, "14746"});
  const ProcessResult result = client.Run(arguments);
  ASSERT_EQ(rom.stop(), 0) << rom.errors();
  ASSERT_EQ(result.status, 0) << result.out << result.err;

  const Bytes flash = ReadBytes(dump);
  ASSERT_EQ(flash.size(), 512u * 1024u);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), flash.begin())) << result.out;
  EXPECT_NE(rom.errors().find(" 0 at a wrong rate"), std::string::npos) << rom.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LpcIspRomWithLpc21isp,
    testing::Values(ClientCase{"Plain", {}, {}, "115200", 10003},
                    ClientCase{"PacedAndVerified",
                               {"--pacing", "--erase-ms", "5", "--flash-fill", "00"},
                               {"-verify", "-wipe"},
                               "57600",
                               9000},
                    ClientCase{"ResendOnce", {"--resend", "1", "--pacing"}, {}, "38400", 5000},
                    ClientCase{"IntoTheLargeSectors", {"--erase-ms", "2"}, {}, "230400", 70000}),
    [](const testing::TestParamInfo<ClientCase>& info) { return info.param.name; });
