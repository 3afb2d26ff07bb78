// The stream example, a program that sees only the object API's public headers, run against
// the virtual-module program. STREAM_SAMPLES_PROGRAM names another build of it (the one made
// outside the project's tree); otherwise the tree's own build is run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "UpdaterProcess.h"
#include "VirtualModuleProcess.h"

namespace {

std::string sProgram() {
  const char* chosen = std::getenv("STREAM_SAMPLES_PROGRAM");
  return chosen && *chosen ? chosen : UPDATER_BINARY_DIR "/stream-samples";
}

std::vector<std::string> sLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class StreamSamplesProgram : public ::testing::Test {
 protected:
  // A module at address 6 that streams three values of entity class 16, index 1: a 32-bit
  // option 5, a 16-bit option 6 at subindex 3 and a two-packet bytes value, option 9; then a
  // sample of option 5 that is one byte too long.
  ProcessResult run(const std::string& address, const std::vector<std::string>& moduleOptions,
                    std::vector<std::string> arguments) {
    std::vector<std::string> options = {"--address",        address,
                                        "--port",           "0",
                                        "--module-address", "6",
                                        "--stream",         "16:5:1:3:100",
                                        "--stream",         "16:6:1:6:7:3",
                                        "--stream",         "16:9:1:4",
                                        "--stream",         "16:5:1:1:9:0:1",
                                        "--stream-rate",    "50"};
    options.insert(options.end(), moduleOptions.begin(), moduleOptions.end());
    virtualmodule::VirtualModuleProcess module(UPDATER_BINARY_DIR "/virtual-module", options);
    arguments.insert(arguments.begin(), address + ":" + std::to_string(module.port()));
    UpdaterProcess runner;
    runner.SetProgram(sProgram());
    runner.SetTimeoutSeconds(60);
    return runner.Run(arguments);
  }
};

TEST_F(StreamSamplesProgram, PrintsEveryStreamPacketWithItsTimestampInOrder) {
  const ProcessResult result = run("127.0.3.41", {}, {"--count", "10"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> round = {
      "module 6 command 16 option 5 index 1 subindex 0 timestamp 00000000:%X value %V",
      "module 6 command 16 option 6 index 1 subindex 3 timestamp 00000000:%X value %W",
      "module 6 command 16 option 9 index 1: 28 bytes, no sample",
      "module 6 command 16 option 9 index 1: 28 bytes, no sample",
      "module 6 command 16 option 5 index 1: 15 bytes, no sample",
  };
  std::vector<std::string> expected;
  for (unsigned r = 0; r < 2; ++r) {
    for (std::string line : round) {
      char stamp[16];
      std::snprintf(stamp, sizeof stamp, "%08X", 1000 + r);
      auto put = [&](const std::string& mark, const std::string& text) {
        const size_t at = line.find(mark);
        if (at != std::string::npos) line.replace(at, mark.size(), text);
      };
      put("%X", stamp);
      put("%V", std::to_string(100 + r));
      put("%W", std::to_string(7 + r));
      expected.push_back(line);
    }
  }
  EXPECT_EQ(sLines(result.out), expected);
}

TEST_F(StreamSamplesProgram, SubscribesToTheOptionItIsGivenAndReportsARefusal) {
  const ProcessResult chosen = run("127.0.3.42", {}, {"16:6:1", "--count", "2"});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(
      sLines(chosen.out),
      (std::vector<std::string>{
          "module 6 command 16 option 6 index 1 subindex 3 timestamp 00000000:000003E8 value 7",
          "module 6 command 16 option 6 index 1 subindex 3 timestamp 00000000:000003E9 value 8"}));

  const ProcessResult refused = run("127.0.3.43", {"--stream-refuse", "16:6:1:29"}, {"16:6:1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "the module refused the stream: aErrInvalidOption\n");
  EXPECT_EQ(refused.out, "");
}

}  // namespace
