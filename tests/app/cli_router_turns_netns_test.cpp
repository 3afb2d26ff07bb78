#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "Eventually.h"
#include "HeldLockFile.h"
#include "LoaderAccess.h"
#include "NetworkModule.h"
#include "UpdaterProcess.h"
#include "WholeFile.h"

namespace {

constexpr char kNoServer[] = "http://127.0.0.1:1/cgi/u";  // refused at once
constexpr char kWaiting[] = "Router 40F5849A is in use by another run of the updater; waiting\n";
constexpr uint8_t kRouter = 2;
constexpr uint8_t kFirst = 4;    // 11112222
constexpr uint8_t kSecond = 10;  // 33334444
constexpr uint8_t kReboot = 6;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

// Router 40F5849A on the private network with modules 11112222 and 33334444 behind it, and an
// image for each of the three that makes it report build 4321. The test stands in for another
// run of the updater by holding the router's lock file itself, so that the order of the runs
// is decided by the lock, not by timing.
class RouterTurns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("UPDATER_NETNS") == nullptr)
      GTEST_SKIP() << "needs a private network namespace (run as root through ctest)";
    StartNetwork();
    routerImage_ = WriteImage("40F5849A", "Tamsel", 0x40F5849A);
    firstImage_ = WriteImage("11112222", "Rushel", 0x11112222);
    secondImage_ = WriteImage("33334444", "Rushel", 0x33334444);
  }

  void StartNetwork() {
    network_.reset();
    network_ = std::make_unique<NetworkModule>(Device(0x40F5849A, 0x13, kRouter));
    network_->core.addModule(Device(0x11112222, 17, kFirst));
    network_->core.addModule(Device(0x33334444, 17, kSecond));
  }
  static virtualmodule::DeviceModel Device(uint32_t serial, uint8_t model, uint8_t address) {
    return NetworkDevice(serial, model, address, {2, 1, 7}, 99528558);
  }
  std::string WriteImage(const std::string& name, const char* model, uint32_t serial) {
    const std::string path = updater_.Home() + "/" + name + ".bird";
    EXPECT_TRUE(birdwriter::WriteFirmwareFile(path, NetworkFirmware(serial, model)));
    return path;
  }
  // Made before the runs it keeps waiting, so that they can open it too.
  std::unique_ptr<HeldLockFile> HoldTheRouter() const {
    auto held =
        std::make_unique<HeldLockFile>(updater_.UpdaterDirectory() + "/.locks/router-40F5849A");
    EXPECT_TRUE(held->Held());
    return held;
  }
  // Another run in the same store.
  std::unique_ptr<UpdaterProcess> AnotherRun() const {
    auto other = std::make_unique<UpdaterProcess>();
    other->SetEnv("HOME", updater_.Home());
    return other;
  }
  uint32_t BuildAt(uint8_t address) const { return network_->core.device(address).build; }

  std::unique_ptr<NetworkModule> network_;
  UpdaterProcess updater_;
  std::string routerImage_, firstImage_, secondImage_;
};

// Two updates of modules behind one router, started while the router is in use: both wait,
// then go one after the other, and both modules end up running their new firmware. Without
// turns the second run's connection would drop the first one's.
TEST_F(RouterTurns, TwoUpdatesThroughOneRouterTakeTurnsAndBothSucceed) {
  std::future<ProcessResult> first, second;
  std::unique_ptr<UpdaterProcess> other = AnotherRun();
  {
    std::unique_ptr<HeldLockFile> router = HoldTheRouter();
    first = std::async(std::launch::async, [&] {
      return updater_.Run(
          {"-U", "-d", "11112222", "-r", "40F5849A", "-f", firstImage_, "-u", kNoServer});
    });
    EXPECT_TRUE(updater_.AwaitOutput(kWaiting));
    second = std::async(std::launch::async, [&] {
      return other->Run(
          {"-U", "-d", "33334444", "-r", "40F5849A", "-f", secondImage_, "-u", kNoServer});
    });
    EXPECT_TRUE(other->AwaitOutput(kWaiting));
    EXPECT_TRUE(network_->core.packetsFromHost().empty()) << "nothing is sent while waiting";
  }
  for (std::future<ProcessResult>* run : {&first, &second}) {
    const ProcessResult r = run->get();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.out, kWaiting), 1u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(BuildAt(kFirst), 4321u);
  EXPECT_EQ(BuildAt(kSecond), 4321u);
  EXPECT_EQ(BuildAt(kRouter), 99528558u);
}

// Every run that talks to the router waits for its turn before it sends anything, and goes
// on once the router is free.
TEST_F(RouterTurns, EveryRunThatTalksToTheRouterWaitsForItsTurn) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    uint8_t updated;  // the address whose module gets build 4321; 0 for none
    const char* listed;
  } cases[] = {
      {"a discovery behind the router", {"-D", "-r", "40F5849A", "-t", "TCP"}, 0, "33334444"},
      {"an update of the router itself",
       {"-U", "-d", "40F5849A", "-f", routerImage_, "-u", kNoServer},
       kRouter,
       ""},
      {"an update through the router the store records",
       {"-U", "-d", "11112222", "-f", firstImage_, "-u", kNoServer},
       kFirst,
       "trying router [40F5849A], which the store records for it"},
  };
  // Read by the last case only: a module not seen directly is looked for behind its router.
  const std::string recorded = updater_.UpdaterDirectory() + "/11112222";
  ASSERT_EQ(std::system(("mkdir -p '" + recorded + "'").c_str()), 0);
  WriteText(recorded + "/.settings", "ROUTER_SERIAL=40F5849A\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartNetwork();
    std::unique_ptr<HeldLockFile> router = HoldTheRouter();
    bool waited = false, quietMeanwhile = false;
    updater_.SetWhileRunning([&](pid_t) {
      waited = updater_.AwaitOutput(kWaiting);
      quietMeanwhile = network_->core.packetsFromHost().empty();
      router->Release();
    });
    const ProcessResult r = updater_.Run(c.arguments);
    updater_.SetWhileRunning(nullptr);
    EXPECT_TRUE(waited);
    EXPECT_TRUE(quietMeanwhile);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.out, kWaiting), 1u) << r.out;
    EXPECT_NE(r.out.find(c.listed), std::string::npos) << r.out;
    if (c.updated != 0) EXPECT_EQ(BuildAt(c.updated), 4321u);
  }
}

// Ctrl-C or SIGTERM ends a run that waits for its turn, as at any other time.
TEST_F(RouterTurns, AWaitingRunCanBeInterrupted) {
  std::unique_ptr<HeldLockFile> router = HoldTheRouter();
  bool waited = false;
  updater_.SetWhileRunning([&](pid_t child) {
    waited = updater_.AwaitOutput(kWaiting);
    kill(child, SIGTERM);
  });
  const ProcessResult r =
      updater_.Run({"-U", "-d", "11112222", "-r", "40F5849A", "-f", firstImage_, "-u", kNoServer});
  EXPECT_TRUE(waited);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.err, "Interrupted (SIGTERM)\n");
  EXPECT_TRUE(network_->core.packetsFromHost().empty());
}

// Modules on links of their own are updated side by side: while one run holds its module,
// here through a verification that waits for a module that does not come back from its
// reboot, an update of another module goes through without waiting.
TEST_F(RouterTurns, UpdatesOfModulesOnTheirOwnLinksDoNotWait) {
  ASSERT_EQ(std::system("ip addr add 10.77.0.3/24 dev v0"), 0);
  NetworkModule alone(Device(0x12345678, 17, kRouter), "10.77.0.3");
  const std::string aloneImage = WriteImage("12345678", "Rushel", 0x12345678);
  virtualmodule::LoaderFaults gone;
  gone.goneAfterReboot = true;
  virtualmodule::LoaderAccess(network_->core).setFaults(gone);

  std::unique_ptr<UpdaterProcess> other = AnotherRun();
  ProcessResult meanwhile;
  bool held = false;
  updater_.SetWhileRunning([&](pid_t first) {
    held = eventually(
        [&] {
          const std::vector<uint8_t> requests =
              virtualmodule::LoaderAccess(network_->core).subCommands();
          return !requests.empty() && requests.back() == kReboot;
        },
        std::chrono::milliseconds(20000));
    meanwhile = other->Run({"-U", "-d", "12345678", "-f", aloneImage, "-u", kNoServer});
    kill(first, SIGTERM);
  });
  const ProcessResult first =
      updater_.Run({"-U", "-d", "40F5849A", "-f", routerImage_, "-u", kNoServer});
  EXPECT_TRUE(held);
  EXPECT_EQ(first.status, 128 + SIGTERM) << "still verifying: " << first.out << first.err;
  EXPECT_EQ(meanwhile.status, 0) << meanwhile.out << meanwhile.err;
  EXPECT_EQ(meanwhile.out.find("waiting"), std::string::npos) << meanwhile.out;
  EXPECT_EQ(alone.core.device(kRouter).build, 4321u);
}

}  // namespace
