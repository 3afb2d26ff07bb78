#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "DeviceHistoryFile.h"
#include "FakeUpdateServer.h"
#include "LoaderAccess.h"
#include "NetworkUpdateTest.h"
#include "UpdaterProcess.h"

// -U --if-needed against the virtual module 40F5849A, which runs build 99528558: the module is
// sent nothing when it already runs the build the update would install, and is updated as
// usual otherwise.
namespace {

constexpr uint32_t kRunning = 99528558;
constexpr char kNothingToDo[] = "Device 40F5849A already runs build 99528558: nothing to do\n";

class UpdateIfNeeded : public NetworkUpdateTest {
 protected:
  void SetUp() override {
    NetworkUpdateTest::SetUp();
    running_.build = kRunning;
    running_.version = "2.1.7";
  }

  // A fresh module and an empty store.
  void Restart() {
    StartModule();
    ASSERT_EQ(system(("rm -rf '" + updater_.UpdaterDirectory() + "'").c_str()), 0);
  }

  // Status 0, the message, not one request to the module's loader nor a transfer recorded,
  // and a history line that says so.
  void ExpectNothingSent(const ProcessResult& r) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(kNothingToDo), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Transferring"), std::string::npos) << r.out;
    EXPECT_TRUE(Loader().subCommands().empty());
    EXPECT_EQ(Settings().find("LATEST_TRANSFER="), std::string::npos) << Settings();
    const std::vector<HistoryRecord> history = ReadDeviceHistory(DeviceDirectory());
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(
        WithoutTime(history.back()),
        (HistoryRecord{"update", "before=99528558", "after=99528558", "not needed", "message="}));
  }
  // The whole update went in, and the module came back running the image's build.
  void ExpectUpdated(const ProcessResult& r, const birdwriter::FirmwareOptions& image) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("nothing to do"), std::string::npos) << r.out;
    EXPECT_EQ(Loader().flash(0, image.imageSize), birdwriter::FirmwareImage(image));
    EXPECT_EQ(module_->core.device(module_->core.primaryAddress()).build, image.build);
  }

  const birdwriter::FirmwareOptions newer_ = NewFirmware();  // build 4321
  birdwriter::FirmwareOptions running_ = NewFirmware();
};

// Each way an update names its image: a file, -b, and the build it chooses by itself.
TEST_F(UpdateIfNeeded, SendsNothingWhenTheModuleRunsTheBuildTheUpdateWouldInstall) {
  const struct {
    const char* name;
    std::vector<std::string> image;  // the arguments that name it
    std::string settings;
    bool needed;
  } cases[] = {
      {"a file of the running build", {"-f", updater_.Home() + "/running.bird"}, "", false},
      {"a file of another build", {"-f", updater_.Home() + "/new.bird"}, "", true},
      {"-b naming the running build", {"-b", "99528558"}, "LATEST_DOWNLOAD=4321.bird\n", false},
      {"-b naming another build", {"-b", "4321"}, "LATEST_DOWNLOAD=99528558.bird\n", true},
      {"the latest download, the running build", {}, "LATEST_DOWNLOAD=99528558.bird\n", false},
      {"the latest download, another build", {}, "LATEST_DOWNLOAD=4321.bird\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    WriteImage(running_, "running.bird");
    WriteImage(newer_, "new.bird");
    StoreImage(running_, c.settings);
    StoreImage(newer_, c.settings);
    std::vector<std::string> arguments = {"-U", "-d", "40F5849A", "--if-needed", "-u", kNoServer};
    arguments.insert(arguments.end(), c.image.begin(), c.image.end());
    const ProcessResult r = updater_.Run(arguments);
    if (c.needed) {
      ExpectUpdated(r, newer_);
    } else {
      ExpectNothingSent(r);
    }
  }
}

// -G -U compares the build just fetched from the mirror, which is stored either way.
TEST_F(UpdateIfNeeded, ComparesTheBuildJustFetched) {
  for (const birdwriter::FirmwareOptions& fetched : {running_, newer_}) {
    SCOPED_TRACE(fetched.build);
    Restart();
    FakeUpdateServer mirror;
    mirror.answer_current_build(fetched.build, "FW1");
    mirror.answer_builds({{std::to_string(fetched.build), fetched.version}});
    mirror.answer_bird(birdwriter::Encode(birdwriter::FirmwareBlocks(fetched)));
    const ProcessResult r =
        updater_.Run({"-G", "-U", "-d", "40F5849A", "--if-needed", "-u", mirror.url()});
    EXPECT_EQ(mirror.requests_for("bird").size(), 1u);
    EXPECT_NE(Settings().find("LATEST_DOWNLOAD=" + std::to_string(fetched.build) + ".bird\n"),
              std::string::npos)
        << Settings();
    if (fetched.build == kRunning) {
      ExpectNothingSent(r);
    } else {
      ExpectUpdated(r, fetched);
    }
  }
}

// A module in its loader runs build 0, which no image's build can match, not even that of an
// image whose build is unknown (it has no descriptor; -OVERRIDE lets it through).
TEST_F(UpdateIfNeeded, AModuleInItsLoaderIsUpdated) {
  birdwriter::FirmwareOptions undescribed = running_;
  undescribed.descriptor = false;
  const struct {
    const char* name;
    birdwriter::FirmwareOptions image;
    std::vector<std::string> more;
  } cases[] = {
      {"the build it ran before", running_, {}},
      {"an image of no known build", undescribed, {"-OVERRIDE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    Loader().runLoader();
    std::vector<std::string> arguments = {
        "-U", "-d", "40F5849A", "--if-needed", "-f", WriteImage(c.image), "-u", kNoServer};
    arguments.insert(arguments.end(), c.more.begin(), c.more.end());
    const ProcessResult r = updater_.Run(arguments);
    EXPECT_NE(r.out.find("Module [40F5849A] is running its loader: sending the firmware without "
                         "the loader\n"),
              std::string::npos)
        << r.out;
    ExpectUpdated(r, c.image);
  }
}

// A module that does not tell its build is updated as it would be without the option.
TEST_F(UpdateIfNeeded, AModuleWhoseBuildCantBeReadIsUpdated) {
  virtualmodule::Faults faults;
  faults.lengthChange[0x49] = 1;  // every build reply one byte too long
  module_->core.setFaults(faults);
  const ProcessResult r = updater_.Run(
      {"-U", "-d", "40F5849A", "--if-needed", "-f", WriteImage(running_), "-u", kNoServer});
  EXPECT_EQ(r.out.find("nothing to do"), std::string::npos) << r.out;
  EXPECT_EQ(Loader().flash(0, running_.imageSize), birdwriter::FirmwareImage(running_));
}

// A recovery has no running build to compare: the option is set aside aloud and the recovery
// goes on (here to the port, which is not there).
TEST_F(UpdateIfNeeded, ARecoveryIgnoresTheOption) {
  const ProcessResult r = updater_.Run({"-U", "-t", "RECOVER", "-s", updater_.Home() + "/no-port",
                                        "--if-needed", "-d", "40F5849A", "-u", kNoServer});
  EXPECT_NE(r.out.find("--if-needed is ignored by a recovery: a module in its boot ROM runs no "
                       "build to compare\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Could not get Device Identifier\n"), std::string::npos) << r.err;
}

}  // namespace
