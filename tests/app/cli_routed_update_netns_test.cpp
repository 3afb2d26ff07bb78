/*
 * Runs the updater as a separate process against a simulated router with two modules behind it,
 * inside a private network namespace, and checks exit status, output text, loader packets and
 * store files. Each case rebuilds the network through StartNetwork, optionally with loader faults
 * at the target's address. LoaderTraffic reduces the host's packets to the sequence of addressed
 * modules, and ExpectOnlyTheTargetUpdated bundles the checks shared by successful routed updates.
 * The tests cover a direct routed update and its verification, --if-needed, an unknown module,
 * discovery recording the router in the store, and updates that find a module through that record
 * or fail without one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "LoaderAccess.h"
#include "ModuleNode.h"
#include "NetworkModule.h"
#include "StoreSnapshot.h"
#include "UpdaterProcess.h"
#include "WholeFile.h"

namespace {

constexpr char kNoServer[] = "http://127.0.0.1:1/cgi/u";  // refused at once
// Loader sub-command that the target must receive last, and the request at which the dropping
// fault cuts the link.
constexpr uint8_t kReboot = 6;
constexpr uint8_t kTarget = 4;      // 11112222, the module updated
constexpr uint8_t kBystander = 10;  // 33334444, behind the same router

// A router on the private network (40F5849A, the only module discovery sees) with two modules
// behind it. Absent addresses stay silent, as behind a real router.
class RoutedUpdateCommand : public ::testing::Test {
 protected:
  // Without the variable set by the namespace runner the test is skipped, not failed, since the
  // simulated network needs its own addresses.
  void SetUp() override {
    if (getenv("UPDATER_NETNS") == nullptr)
      GTEST_SKIP() << "needs a private network namespace (run as root through ctest)";
    StartNetwork();
    // The file the updater is given is built for the target's serial; ASSERT stops the test before
    // any run could use a missing file.
    image_ = NetworkFirmware(0x11112222, "Rushel");
    path_ = updater_.Home() + "/new.bird";
    ASSERT_TRUE(birdwriter::WriteFirmwareFile(path_, image_));
  }

  void StartNetwork(const virtualmodule::LoaderFaults& targetFaults = {}) {
    // Destroys the previous simulated network before the next is built, so the two never exist at
    // once; default faults leave the target behaving normally.
    network_.reset();
    network_ = std::make_unique<NetworkModule>(Device(0x40F5849A, 0x13, 2));
    network_->core.addModule(Device(0x11112222, 17, kTarget));
    network_->core.addModule(Device(0x33334444, 5, kBystander));
    virtualmodule::LoaderAccess(network_->core, kTarget).setFaults(targetFaults);
  }
  static virtualmodule::DeviceModel Device(uint32_t serial, uint8_t model, uint8_t address) {
    // Every device starts on version 2.1.7, build 99528558, so any build that differs afterwards
    // was written by the updater.
    return NetworkDevice(serial, model, address, {2, 1, 7}, 99528558);
  }

  // The module addresses that were sent loader requests, in order, once each.
  std::vector<uint8_t> LoaderTraffic() const {
    // Only consecutive repeats are merged: loader packets to 4, 4, 2, 4 give {4, 2, 4}, so a
    // return to an address shows up.
    std::vector<uint8_t> addresses;
    for (const virtualmodule::Packet& packet : network_->core.packetsFromHost())
      if (!packet.payload.empty() && packet.payload[0] == virtualmodule::kLoaderCommand &&
          (addresses.empty() || addresses.back() != packet.address))
        addresses.push_back(packet.address);
    return addresses;
  }
  std::string Settings(const std::string& serial) const {
    // The per-serial .settings file in the store, where the router serial is recorded.
    return ReadText(updater_.UpdaterDirectory() + "/" + serial + "/.settings");
  }
  // The updated module holds the image, was rebooted into it, and nothing else was touched.
  void ExpectOnlyTheTargetUpdated() const {
    virtualmodule::LoaderAccess target(network_->core, kTarget);
    // Compares flash from offset 0 over exactly the image's size with the image bytes the writer
    // produces.
    EXPECT_EQ(target.flash(0, image_.imageSize), birdwriter::FirmwareImage(image_));
    const std::vector<uint8_t> requests = target.subCommands();
    EXPECT_TRUE(!requests.empty() && requests.back() == kReboot) << "rebooted last";
    EXPECT_EQ(LoaderTraffic(), std::vector<uint8_t>{kTarget});
    // Address 2 is the router; its build must stay the factory one.
    EXPECT_EQ(network_->core.device(2).build, 99528558u);
    EXPECT_EQ(network_->core.device(kBystander).build, 99528558u);
    EXPECT_FALSE(network_->core.device(2).routeToMe) << "the router is released after its scan";
  }

  std::unique_ptr<NetworkModule> network_;
  UpdaterProcess updater_;
  birdwriter::FirmwareOptions image_;
  std::string path_;
};

TEST_F(RoutedUpdateCommand, UpdatesTheModuleBehindTheRouterAndVerifiesIt) {
  // With oldFirmwareAfterReboot the flash still takes the image, but the module reports its old
  // build, so the run must fail verification with status 1.
  const struct {
    const char* name;
    bool oldFirmwareAfterReboot;
    uint32_t buildAfter;
    int status;
    std::string error;
  } cases[] = {
      {"comes back running the new build", false, 4321, 0, ""},
      {"comes back running its old firmware", true, 99528558, 1,
       "Update not verified: module [11112222] came back running build 99528558, version 2.1.7, "
       "expected build 4321, version 2.3.17\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    virtualmodule::LoaderFaults faults;
    faults.oldFirmwareAfterReboot = c.oldFirmwareAfterReboot;
    // A fresh network per case keeps traffic, flash and builds from the previous case out of the
    // checks.
    StartNetwork(faults);
    ProcessResult r =
        updater_.Run({"-U", "-d", "11112222", "-r", "40F5849A", "-f", path_, "-u", kNoServer});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, c.error);
    ExpectOnlyTheTargetUpdated();
    EXPECT_EQ(network_->core.device(kTarget).build, c.buildAfter);
    // The transfer went through, so the router is recorded with it either way.
    EXPECT_NE(Settings("11112222").find("ROUTER_SERIAL=40F5849A\n"), std::string::npos);
  }
}

// --if-needed reads the build of the module behind the router, not the router's: both run
// 99528558 here, and only the module's build decides.
TEST_F(RoutedUpdateCommand, IfNeededComparesTheBuildOfTheModuleBehindTheRouter) {
  // An image whose build and version match what every device runs at start.
  birdwriter::FirmwareOptions running = image_;
  running.build = 99528558;
  running.version = "2.1.7";
  const std::string runningPath = updater_.Home() + "/running.bird";
  ASSERT_TRUE(birdwriter::WriteFirmwareFile(runningPath, running));
  const struct {
    const char* name;
    uint32_t targetBuild;
    std::string path;
    bool needed;
  } cases[] = {
      {"the module runs the file's build", 99528558, runningPath, false},
      {"the module runs another build", 99528558, path_, true},
      {"only the router runs the file's build", 1234, runningPath, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartNetwork();
    // Only the target's build changes; the router stays on 99528558, so the third case proves the
    // router's build is ignored.
    network_->core.withModule(
        kTarget, [&](virtualmodule::ModuleNode& node) { node.device().build = c.targetBuild; });
    ProcessResult r = updater_.Run(
        {"-U", "-d", "11112222", "-r", "40F5849A", "--if-needed", "-f", c.path, "-u", kNoServer});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The "nothing to do" line must appear exactly when no update is needed.
    EXPECT_EQ(r.out.find("Device 11112222 already runs build 99528558: nothing to do\n") ==
                  std::string::npos,
              c.needed)
        << r.out;
    // Skipping the update also means no loader request reaches any module.
    EXPECT_EQ(LoaderTraffic().empty(), !c.needed);
  }
}

TEST_F(RoutedUpdateCommand, AModuleNotBehindTheRouterIsNotUpdated) {
  // 55556666 has no device behind the router.
  ProcessResult r =
      updater_.Run({"-U", "-d", "55556666", "-r", "40F5849A", "-f", path_, "-u", kNoServer});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Module [55556666] not found behind router [40F5849A]\n");
  EXPECT_TRUE(LoaderTraffic().empty());
  EXPECT_FALSE(network_->core.device(2).routeToMe);
  // A failed lookup must not create a store entry for the missing serial.
  EXPECT_TRUE(EntryNames(updater_.UpdaterDirectory() + "/55556666").empty());
}

// -D -r records each module's router in its store entry and nothing else; a plain -D records
// nothing. An update without -r then finds the module through the recorded router, and
// reaches it through that router again when the link drops as the module reboots.
TEST_F(RoutedUpdateCommand, AnUpdateFindsTheModuleThroughTheRouterDiscoveryRecorded) {
  const std::string device = updater_.UpdaterDirectory() + "/11112222";
  // Seeds the target's store entry with an image and settings naming it as the latest download,
  // then snapshots the store.
  ASSERT_EQ(system(("mkdir -p '" + device + "'").c_str()), 0);
  ASSERT_TRUE(birdwriter::WriteFirmwareFile(device + "/4321.bird", image_));
  WriteText(device + "/.settings", "LATEST_DOWNLOAD=4321.bird\n");
  const Snapshot seeded = Snap(updater_.UpdaterDirectory());

  ProcessResult plain = updater_.Run({"-D", "-t", "TCP"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  // Discovery without -r must leave the store byte-for-byte as seeded.
  EXPECT_EQ(Snap(updater_.UpdaterDirectory()), seeded);

  ProcessResult listed = updater_.Run({"-D", "-r", "40F5849A", "-t", "TCP"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  const std::string target = Settings("11112222");
  EXPECT_NE(target.find("LATEST_DOWNLOAD=4321.bird\n"), std::string::npos) << target;
  EXPECT_NE(target.find("ROUTER_SERIAL=40F5849A\n"), std::string::npos) << target;
  const std::string bystander = Settings("33334444");
  EXPECT_EQ(bystander.find("CREATED_TIME="), 0u) << bystander;
  EXPECT_NE(bystander.find("\nROUTER_SERIAL=40F5849A\nUPDATED_TIME="), std::string::npos)
      << bystander;
  // The bystander's new settings hold exactly three lines: creation time, router serial and update
  // time.
  EXPECT_EQ(std::count(bystander.begin(), bystander.end(), '\n'), 3) << bystander;
  EXPECT_EQ(EntryNames(updater_.UpdaterDirectory() + "/33334444"),
            std::vector<std::string>{".settings"});
  EXPECT_TRUE(EntryNames(updater_.UpdaterDirectory() + "/40F5849A").empty())
      << "the router reaches itself";
  const Snapshot recorded = Snap(updater_.UpdaterDirectory());
  // A second identical discovery must not rewrite the records it already made.
  ProcessResult again = updater_.Run({"-D", "-r", "40F5849A", "-t", "TCP"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Snap(updater_.UpdaterDirectory()), recorded) << "a record that holds is not rewritten";

  // Clears recorded traffic so that the drop note searched below can only come from this update.
  network_->core.clearTraffic();
  virtualmodule::LoaderFaults dropAtReboot;
  dropAtReboot.dropAtRequest = kReboot;
  // The target answers the reboot request and then drops the link, so the update must reach it
  // again through the router to verify.
  dropAtReboot.answerBeforeDrop = true;
  virtualmodule::LoaderAccess(network_->core, kTarget).setFaults(dropAtReboot);
  // No -f and no -r: both the image and the router have to come from the store records.
  ProcessResult updated = updater_.Run({"-U", "-d", "11112222", "-u", kNoServer});
  EXPECT_EQ(updated.status, 0) << updated.out << updated.err;
  EXPECT_NE(updated.out.find("Module [11112222] not found on USB or TCP/IP; trying router "
                             "[40F5849A], which the store records for it\n"),
            std::string::npos)
      << updated.out;
  EXPECT_NE(updated.out.find("Updating with the Latest Download\n"), std::string::npos);
  ExpectOnlyTheTargetUpdated();
  bool dropped = false;
  // Looks for the simulated link drop among the traffic notes.
  for (const auto& entry : network_->core.traffic())
    dropped = dropped || entry.note == "drop link: fault";
  EXPECT_TRUE(dropped);
}

TEST_F(RoutedUpdateCommand, WithoutARecordedRouterTheFailureSaysToGiveIt) {
  // Nothing is recorded for 11112222 in this fixture, so the updater has no router to try.
  ProcessResult r = updater_.Run({"-U", "-d", "11112222", "-f", path_, "-u", kNoServer});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Failed to connect to module [11112222]\n"
            "Hint: module 11112222 was not seen on USB or TCP/IP; a module behind a router is "
            "updated through it: give the router's serial number with -r ROUTER\n");
  EXPECT_TRUE(LoaderTraffic().empty());
}

}  // namespace
