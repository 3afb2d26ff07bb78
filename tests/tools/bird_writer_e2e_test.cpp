/*
 * Runs the built bird-writer program through the shell with option strings, then opens what it
 * wrote with the updater's BirdFile reader. The fields, block addresses, flags and image bytes are
 * checked against the birdwriter library, whose ImageBytes produces the same bytes as the program
 * for the same size and seed. Each test writes into its own ScratchDir. The exit codes that are
 * checked are 0 for success, 2 for rejected arguments or options and 1 for an output file that
 * cannot be written.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <string>

#include "BirdFile.h"
#include "BirdWriter.h"
#include "FirmwareMarker.h"
#include "ScratchDir.h"
#include "WholeFile.h"

namespace {

int RunWriter(const std::string& arguments) {
  // Quoted: the build may live below a directory whose name holds a space.
  std::string command =
      "'" + std::string(UPDATER_BINARY_DIR) + "/bird-writer' " + arguments + " 2>/dev/null";
  // system returns a wait status; a program killed by a signal gives -1, which matches none of the
  // exit codes the tests expect.
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Loader and firmware block data start with the 4-byte load address, so the image begins 4 bytes
// in.
std::vector<uint8_t> ImageOf(const BirdBlock& block) {
  return std::vector<uint8_t>(block.data + 4, block.data + block.length);
}

TEST(BirdWriterProgram, WritesTheFileItsOptionsDescribe) {
  ScratchDir dir("writer");
  std::string path = dir / "99528558.bird";
  // --serial, --address and --loader-start take hex, while --build, --size, --seed and
  // --loader-size take decimal.
  ASSERT_EQ(RunWriter("'" + path +
                      "' --model Quorby --serial 40F5849A --build 99528558 --version 2.1.7"
                      " --size 10000 --address 8000 --seed 5 --flags 2 --generic --loader-size 300"
                      " --loader-start 20000400"),
            0);
  ASSERT_TRUE(BirdFile::VerifyFile(path));
  BirdFile file(path);
  EXPECT_EQ(file.GetSerialNumber(), 0x40F5849Au);
  EXPECT_EQ(file.GetBuild(), 99528558u);
  EXPECT_EQ(file.GetVersion(), "2.1.7");
  EXPECT_TRUE(file.ValidateModel("Quorby"));
  EXPECT_TRUE(file.NeedsSerialPatch());
  // With --generic and no --serial-offset, the serial word lies at the image address plus 0x20:
  // 0x8000 + 0x20 = 0x8020.
  EXPECT_EQ(file.GetSerialNumberOffset(), 0x8020u);
  auto firmware = file.FindBlocks(BirdFile::BLOCK_TYPE_FIRMWARE);
  ASSERT_EQ(firmware.size(), 1u);
  EXPECT_EQ(firmware[0].address, 0x8000u);
  EXPECT_EQ(firmware[0].flags, 2);
  EXPECT_EQ(ImageOf(firmware[0]), birdwriter::ImageBytes(10000, 5));
  auto loader = file.FindBlocks(BirdFile::BLOCK_TYPE_LOADER);
  ASSERT_EQ(loader.size(), 1u);
  // No --loader-seed is given, so the loader bytes come from the default seed 2.
  EXPECT_EQ(ImageOf(loader[0]), birdwriter::ImageBytes(300, 2));
  ASSERT_EQ(file.FindBlocks(BirdFile::BLOCK_TYPE_LOADER_START).size(), 1u);
}

TEST(BirdWriterProgram, TakesImagesFromFilesAndScramblesThem) {
  ScratchDir dir("writer");
  WriteText(dir / "image.bin", "plain firmware image bytes");
  std::string path = dir / "lpc.bird";
  ASSERT_EQ(
      RunWriter("'" + path + "' --image '" + (dir / "image.bin") +
                "' --scramble 01020304,A0B0C0D0,0,FFFFFFFF --no-descriptor --file-version 0100"),
      0);
  EXPECT_FALSE(BirdFile::VerifyFile(path));
  BirdFile file(path);
  EXPECT_EQ(file.GetBlockCount(), 1u);
  const uint32_t fingerprint[4] = {0x01020304, 0xA0B0C0D0, 0, 0xFFFFFFFF};
  // Descrambling with the same four words given to --scramble must give back the plain text of
  // image.bin.
  file.DecodeFirmwareBlocks(fingerprint);
  std::vector<uint8_t> image = ImageOf(file.GetBlocks()[0]);
  EXPECT_EQ(std::string(image.begin(), image.end()), "plain firmware image bytes");
}

TEST(BirdWriterProgram, MarksTheImageWithBuildAndVersionForTheVirtualModule) {
  ScratchDir dir("writer");
  std::string path = dir / "marked.bird";
  ASSERT_EQ(RunWriter("'" + path + "' --build 4321 --version 2.3.17 --size 200 --generic --marker"),
            0);
  BirdFile file(path);
  // The generic image patches the serial word at 0x20 and the descriptor text at 0x40..0x4F, both
  // below the marker at 0x60.
  ASSERT_TRUE(file.ReplaceSerialNumber(0x40F5849A));
  auto firmware = file.FindBlocks(BirdFile::BLOCK_TYPE_FIRMWARE);
  ASSERT_EQ(firmware.size(), 1u);
  std::vector<uint8_t> image = ImageOf(firmware[0]);
  // The serial-number patches leave the marker whole.
  auto marker = virtualmodule::findFirmwareMarker(image.data(), image.size());
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->build, 4321u);
  // Version 2.3.17 packs as 2 << 28 | 3 << 24 | 17, which is 0x23000011.
  EXPECT_EQ(marker->packedVersion, 0x23000011u);
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 0x60, image.begin() + 0x64),
            (std::vector<uint8_t>{'V', 'M', 'F', 'W'}));

  const std::string out = "'" + (dir / "x.bird") + "'";
  // 100 bytes is less than 0x60 plus the marker's size.
  EXPECT_EQ(RunWriter(out + " --marker --size 100"), 2) << "no room for the marker";
  // "2.3" has no patch number, 16 does not fit the 4 major bits, and the '-' in "1.2.-3" is
  // rejected by the character check even though %u would read it.
  EXPECT_EQ(RunWriter(out + " --marker --version 2.3"), 2);
  EXPECT_EQ(RunWriter(out + " --marker --version 16.0.0"), 2);
  EXPECT_EQ(RunWriter(out + " --marker --version 1.2.-3"), 2);
}

TEST(BirdWriterProgram, RefusesBadArguments) {
  ScratchDir dir("writer");
  const std::string out = "'" + (dir / "x.bird") + "'";
  EXPECT_EQ(RunWriter(""), 2);
  EXPECT_EQ(RunWriter(out + " --bogus 1"), 2);
  EXPECT_EQ(RunWriter(out + " --serial XYZ"), 2);
  // Block flags share a byte with the type and are limited to 0..7.
  EXPECT_EQ(RunWriter(out + " --flags 8"), 2);
  EXPECT_EQ(RunWriter(out + " --scramble 1,2,3"), 2);
  EXPECT_EQ(RunWriter(out + " --size"), 2);
  EXPECT_EQ(RunWriter(out + " --image '" + (dir / "missing") + "'"), 2);
  // The parent directory does not exist, so opening the output fails and the program exits with 1
  // instead of 2.
  EXPECT_EQ(RunWriter("'" + (dir / "no/such/dir.bird") + "'"), 1);
  // Each failed run stops before writing, so the directory stays empty.
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{});
}

}  // namespace
