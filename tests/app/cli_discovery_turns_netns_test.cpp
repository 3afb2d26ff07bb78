#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "HeldLockFile.h"
#include "NetworkModule.h"
#include "UpdaterProcess.h"

namespace {

constexpr char kNoServer[] = "http://127.0.0.1:1/cgi/u";  // refused at once
constexpr char kWaiting[] = "Discovery: another run is discovering; waiting\n";
constexpr uint8_t kAddress = 2;
constexpr int kModules = 4;

// Modules reached directly over TCP/IP, each at an address of its own on the private network,
// with an image for each that makes it report build 4321. Every module answers discovery on
// the host's one discovery port, where only one of several runs discovering at once gets a
// given reply.
class DiscoveryTurns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("UPDATER_NETNS") == nullptr)
      GTEST_SKIP() << "needs a private network namespace (run as root through ctest)";
    for (int i = 0; i < kModules; ++i) {
      const uint32_t serial = 0x21110000u + static_cast<uint32_t>(i);
      const std::string address = "10.77.0." + std::to_string(10 + i);
      ASSERT_EQ(std::system(("ip addr add " + address + "/24 dev v0").c_str()), 0);
      modules_.push_back(std::make_unique<NetworkModule>(Device(serial), address));
      runs_.push_back(std::make_unique<UpdaterProcess>());
      runs_.back()->SetEnv("HOME", runs_.front()->Home());
      images_.push_back(WriteImage(serial));
    }
  }
  static virtualmodule::DeviceModel Device(uint32_t serial) {
    return NetworkDevice(serial, 17, kAddress, {2, 1, 7}, 99528558);
  }
  std::string WriteImage(uint32_t serial) {
    // In the runs' home, which the child's uid can read.
    const std::string file = runs_.front()->Home() + "/" + std::to_string(serial) + ".bird";
    EXPECT_TRUE(birdwriter::WriteFirmwareFile(file, NetworkFirmware(serial, "Rushel")));
    return file;
  }
  std::vector<std::string> Update(int i, std::vector<std::string> extra = {}) const {
    char serial[9];
    snprintf(serial, sizeof serial, "%08X", 0x21110000u + static_cast<uint32_t>(i));
    std::vector<std::string> arguments{"-U", "-d", serial, "-f", images_[i], "-u", kNoServer};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  std::vector<std::unique_ptr<NetworkModule>> modules_;
  std::vector<std::string> images_;
  std::vector<std::unique_ptr<UpdaterProcess>> runs_;
};

// A direct update waits for its turn before it sends its discovery request, sends nothing to
// the module meanwhile, and succeeds once the other run lets discovery go; no line tells the
// operator about so short a wait.
TEST_F(DiscoveryTurns, ADirectUpdateDiscoversOnlyInItsTurn) {
  UpdaterProcess& run = *runs_.front();
  auto held = std::make_unique<HeldLockFile>(run.UpdaterDirectory() + "/.locks/discovery");
  ASSERT_TRUE(held->Held());
  bool waited = false, quietMeanwhile = false;
  run.SetWhileRunning([&](pid_t) {
    waited = run.AwaitOutput(kWaiting);
    quietMeanwhile = modules_.front()->core.packetsFromHost().empty();
    held->Release();
  });
  const ProcessResult r = run.Run(Update(0, {"-X", "1"}));
  EXPECT_TRUE(waited) << r.err;
  EXPECT_TRUE(quietMeanwhile);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("waiting"), std::string::npos) << r.out;
  EXPECT_EQ(modules_.front()->core.device(kAddress).build, 4321u);
}

// Direct updates of several modules started together each find their module and succeed.
// Without turns some of them lost their module's discovery reply to another run.
TEST_F(DiscoveryTurns, DirectUpdatesStartedTogetherAllSucceed) {
  std::vector<std::future<ProcessResult>> results;
  for (int i = 0; i < kModules; ++i)
    results.push_back(
        std::async(std::launch::async, [this, i] { return runs_[i]->Run(Update(i)); }));
  for (int i = 0; i < kModules; ++i) {
    const ProcessResult r = results[i].get();
    EXPECT_EQ(r.status, 0) << i << ": " << r.out << r.err;
    EXPECT_EQ(modules_[i]->core.device(kAddress).build, 4321u) << i;
  }
}

}  // namespace
