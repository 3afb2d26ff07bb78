// The virtual-module program's loader as end-to-end tests use it: options on the command line,
// the flash in a dump file, the log, and restarts over TCP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BirdWriter.h"
#include "HostSocket.h"
#include "ScratchDir.h"
#include "UpdaterProcess.h"
#include "VirtualModuleProcess.h"
#include "WholeFile.h"

using virtualmodule::VirtualModuleProcess;
using Bytes = std::vector<uint8_t>;

namespace {

// UPDATER_BINARY_DIR is pasted in front of the program name by string-literal concatenation.
const std::string kProgram = UPDATER_BINARY_DIR "/virtual-module";

}  // namespace

TEST(VirtualModuleLoaderProgram, TakesAnUpdateIntoTheFlashDumpAndComesBackOnTheNewBuild) {
  ScratchDir dir("vmloader");
  const std::string dump = dir / "flash.bin";
  const std::string log = dir / "traffic.log";
  birdwriter::FirmwareOptions options;
  options.build = 4321;
  options.version = "2.3.17";
  options.imageSize = 128;
  options.marker = true;
  // A 128-byte image with a marker for build 4321 needs eight 16-byte blocks.
  const Bytes image = birdwriter::FirmwareImage(options);

  // Port 0 lets the program pick its port. With --load-reply after-restart, LOAD is answered only
  // once the link is started again after the restart.
  VirtualModuleProcess module(
      kProgram, {"--address", "127.0.0.26", "--port", "0", "--build", "77", "--block-size", "16",
                 "--flash-size", "65536", "--flash-dump", dump, "--restart-delay", "50",
                 "--load-reply", "after-restart", "--log", log});
  {
    HostSocket host(module.address(), module.port());
    host.send({2, 2, 0x5F, 0x02});
    // The link was never started, so LOAD gets no reply, and the module closes the connection when
    // it restarts.
    EXPECT_EQ(host.read(1, 2000), Bytes{}) << "LOAD goes unanswered before the restart";
    EXPECT_TRUE(host.closedByModule());
  }
  {
    HostSocket host(module.address(), module.port());
    // Starting the link makes the loader send the LOAD reply it held back.
    host.send({0xAF, 1, 1});
    EXPECT_EQ(host.read(4), (Bytes{2, 2, 0x5F, 0x02}))
        << "the loader answers LOAD once the link is up";
    host.send({2, 7, 0x5F, 0x03, 0, 0, 0, 0, 0});
    // PREPARE with flags 0 at address 0 is answered with status 0 and block size 16.
    EXPECT_EQ(host.read(7), (Bytes{2, 5, 0x5F, 0x07, 0, 0, 16}));
    for (size_t at = 0; at < image.size(); at += 16) {
      // Length 18 is the command byte, the sub-command byte and 16 data bytes. The reply confirms
      // all 16 were taken.
      Bytes request = {2, 18, 0x5F, 0x01};
      request.insert(request.end(), image.begin() + long(at), image.begin() + long(at + 16));
      host.send(request);
      EXPECT_EQ(host.read(5), (Bytes{2, 3, 0x5F, 0x01, 16}));
      // WRITE of 16 bytes; the count goes as two bytes, 0 and 16.
      host.send({2, 4, 0x5F, 0x05, 0, 16});
      EXPECT_EQ(host.read(5), (Bytes{2, 3, 0x5F, 0x07, 0}));
    }
    EXPECT_EQ(ReadBytes(dump), image);
    host.send({2, 2, 0x5F, 0x06});
    host.read(1, 2000);
    EXPECT_TRUE(host.closedByModule());
  }
  {
    HostSocket host(module.address(), module.port());
    host.send({2, 2, 0x49, 0xFF});
    // The restarted module reports the marker's build, 4321 = 0x10E1, as 00 00 10 E1.
    EXPECT_EQ(host.read(8), (Bytes{2, 6, 0x49, 0xFF, 0, 0, 0x10, 0xE1}));
  }
  EXPECT_EQ(module.stop(), 0);
  const std::string text = ReadText(log);
  // The last of the eight blocks is written at 128 - 16 = 112 = 0x70.
  EXPECT_NE(text.find("# loader: WRITE 16 at 00000070\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# loader: REBOOT into build 4321\n"), std::string::npos) << text;
}

TEST(VirtualModuleLoaderProgram, ReportsAFlashDumpItCannotWrite) {
  ScratchDir dir("vmloader");
  UpdaterProcess runner;
  runner.SetProgram(kProgram);
  const ProcessResult result =
      runner.Run({"--port", "0", "--flash-dump", dir / "missing/flash.bin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot write flash dump"), std::string::npos) << result.err;
}
