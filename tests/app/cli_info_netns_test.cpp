/*
 * Tests the -I -D view on a simulated network: a router at serial 40F5849A with two modules behind
 * it. SetUp skips unless UPDATER_NETNS is set, then builds the router and its modules and sets the
 * core's faults. Each test writes bird files into the updater directory through Store, runs the
 * updater with -t TCP, and looks for the device list followed by one "Newest stored builds" line
 * per device, on stdout or as a JSON document.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "JsonDocument.h"
#include "NetworkModule.h"
#include "UpdaterProcess.h"

// -I -D: the device list exactly as -D prints it, then for each module found the newest build
// the store holds for it against the build the module runs.
namespace {

namespace fs = std::filesystem;

const char kHeader[] =
    "    Device    Module   Router  Model          Firmware Version (Build)   [IP address]\n";
// Matches the router made in SetUp, so any change to its serial, address, version or build must be
// made here too.
const char kRouterLine[] =
    "    40F5849A  02       02      Tamsel         2.1.7 (99528558) [10.77.0.1]\n";

// A router running build 99528558 with two modules behind it running build 77.
class StoredBuildsOfDiscoveredModules : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the variable there is no private namespace to discover devices in, so every test
    // skips.
    if (getenv("UPDATER_NETNS") == nullptr)
      GTEST_SKIP() << "needs a private network namespace (run as root through ctest)";
    module_ =
        std::make_unique<NetworkModule>(NetworkDevice(0x40F5849A, 0x13, 2, {2, 1, 7}, 99528558));
    // The addresses 4 and 10 appear as "04" and "0A" in the Module column of the expected lines.
    module_->core.addModule(behind(0x11112222, 17, 4));
    module_->core.addModule(behind(0x33334444, 5, 10));
    virtualmodule::Faults faults;
    faults.answerAbsent = true;
    module_->core.setFaults(faults);
  }
  // Every module behind the router runs build 77, so a stored build 80 counts as newer.
  static virtualmodule::DeviceModel behind(uint32_t serial, uint8_t model, uint8_t address) {
    return NetworkDevice(serial, model, address, {1, 2, 3}, 77);
  }
  // Writes BUILD.bird under UpdaterDirectory()/SERIAL and creates the directories as needed; if
  // the write fails, ASSERT_TRUE returns from this helper only.
  void Store(const std::string& serial, uint32_t build, const std::string& version) {
    const fs::path directory = fs::path(updater_.UpdaterDirectory()) / serial;
    fs::create_directories(directory);
    birdwriter::FirmwareOptions options;
    options.build = build;
    options.version = version;
    ASSERT_TRUE(birdwriter::WriteFirmwareFile(
        (directory / (std::to_string(build) + ".bird")).string(), options));
  }

  std::unique_ptr<NetworkModule> module_;
  UpdaterProcess updater_;
};

TEST_F(StoredBuildsOfDiscoveredModules, TheNewestStoredBuildAgainstTheRunningOne) {
  struct Case {
    uint32_t build;  // 0: nothing stored
    const char* version;
    std::string line;
  };
  const Case cases[] = {
      {0, "", "    40F5849A  no stored build\n"},
      {99528601, "2.2.0",
       "    40F5849A  99528601 (2.2.0) is newer than the running build 99528558\n"},
      {99528558, "2.1.7", "    40F5849A  99528558 (2.1.7) is the running build\n"},
      {99528000, "2.1.0",
       "    40F5849A  99528000 (2.1.0) is older than the running build 99528558\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    // Each case must start with an empty store. Otherwise the 99528601 stored by the second case
    // would still be the newest build in the third case, and "is the running build" would never
    // show.
    fs::remove_all(updater_.UpdaterDirectory());
    if (c.build != 0) Store("40F5849A", c.build, c.version);
    ProcessResult r = updater_.Run({"-I", "-D", "-t", "TCP"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole block has to appear as one contiguous run: the search text goes from the discovery
    // lines through the header and router line to this case's stored-build line.
    EXPECT_NE(r.out.find(std::string("Searching for Zepric devices\n"
                                     "Discovered Devices: (TCPIP)\n") +
                         kHeader + kRouterLine + "Newest stored builds:\n" + c.line),
              std::string::npos)
        << r.out;
  }
}

// A look at the network makes no store, not even for the turns it takes at discovery and at
// the router.
TEST_F(StoredBuildsOfDiscoveredModules, ALookMakesNoStore) {
  // One run discovers only; the other also goes to the router with -r. Neither run may leave an
  // updater directory behind.
  const std::vector<std::string> looks[] = {{"-I", "-D", "-t", "TCP"},
                                            {"-I", "-D", "-r", "40F5849A", "-t", "TCP"}};
  for (const std::vector<std::string>& words : looks) {
    SCOPED_TRACE(words.size());
    fs::remove_all(updater_.UpdaterDirectory());
    ProcessResult r = updater_.Run(words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(kRouterLine), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(updater_.UpdaterDirectory()));
  }
}

// Each module behind the router is matched with its own entry of the store.
TEST_F(StoredBuildsOfDiscoveredModules, BehindARouterEachModuleHasItsOwn) {
  // Only one module gets a store entry, so the router and 33334444 both report "no stored build".
  Store("11112222", 80, "1.3.0");
  ProcessResult r = updater_.Run({"-I", "-D", "-r", "40F5849A", "-t", "TCP"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::string(kHeader) + kRouterLine +
                       "    11112222  04       02      Rushel         1.2.3 (77) [10.77.0.1]\n"
                       "    33334444  0A       02      Marrin         1.2.3 (77) [10.77.0.1]\n"
                       "Newest stored builds:\n"
                       "    40F5849A  no stored build\n"
                       "    11112222  80 (1.3.0) is newer than the running build 77\n"
                       "    33334444  no stored build\n"),
            std::string::npos)
      << r.out;
}

// As a document each module's entry gains the newest stored build and whether it is newer.
TEST_F(StoredBuildsOfDiscoveredModules, JsonAddsTheStoredBuildToEachModule) {
  Store("40F5849A", 99528000, "2.1.0");
  Store("11112222", 80, "1.3.0");
  ProcessResult r = updater_.Run({"-I", "-D", "-r", "40F5849A", "-t", "TCP", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const nlohmann::json devices = OneJsonDocument(r.out)["devices"];
  // The entries follow the order of the devices list: the router first, then the modules in the
  // order SetUp added them.
  const struct {
    const char* serial;
    nlohmann::json stored;
    bool newer;
  } expected[] = {
      {"40F5849A", 99528000, false}, {"11112222", 80, true}, {"33334444", nullptr, false}};
  // Asserting the count first keeps expected[i] inside its three entries.
  ASSERT_EQ(devices.size(), 3u) << r.out;
  for (size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(expected[i].serial);
    EXPECT_EQ(devices[i]["serial"], expected[i].serial);
    EXPECT_EQ(devices[i]["stored_build"], expected[i].stored);
    EXPECT_EQ(devices[i]["stored_is_newer"], expected[i].newer);
  }
  // With --json the readable lines go to stderr, so the comparison line is searched for there.
  EXPECT_NE(r.err.find("    11112222  80 (1.3.0) is newer than the running build 77\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
