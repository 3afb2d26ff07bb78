#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "Eventually.h"
#include "FakeUpdateServer.h"
#include "LoaderAccess.h"
#include "LoaderCommand.h"
#include "NetworkUpdateTest.h"
#include "UpdaterProcess.h"

// The real updater against a virtual module on a private network when things go wrong in the
// middle of an update: the link lost at a stage the update flow's own tests leave out, the
// operator interrupting, a second run for the same device. Each ends in bounded time with a
// clear message and status, never reports success, never reboots the module into firmware it
// did not take whole, and leaves the settings as they were.
namespace {

using Faults = virtualmodule::LoaderFaults;
namespace request = virtualmodule::loaderRequest;

const char kEarlierSettings[] = "LATEST_TRANSFER=1000.bird\nLAST_TRANSFER_DATE=then\n";
const char kHalfDone[] =
    "The update was interrupted before the module received all of its new firmware: "
    "the module needs the update run again\n";

class UpdateFaults : public NetworkUpdateTest {
 protected:
  void SetUp() override {
    updater_.SetTimeoutSeconds(60);
    NetworkUpdateTest::SetUp();
  }

  void StoreEarlierSettings() {
    ASSERT_EQ(system(("mkdir -p '" + DeviceDirectory() + "'").c_str()), 0);
    std::ofstream(SettingsPath()) << kEarlierSettings;
  }
  // The server knows build 4321 but never finishes sending its file, so a -G run stays in
  // its download (holding its device) until the test ends it.
  static void HoldDownloads(FakeUpdateServer& server, const birdwriter::FirmwareOptions& options) {
    server.answer_current_build(4321, "FW1");
    server.answer_builds({{"4321", "2.3.17"}});
    FakeUpdateServer::Answer held =
        FakeUpdateServer::BirdAnswer(birdwriter::Encode(birdwriter::FirmwareBlocks(options)));
    held.delay_ms = FakeUpdateServer::kHang;
    server.set_answer("bird", held);
  }
  int Requests(uint8_t subCommand) {
    int count = 0;
    for (uint8_t sub : Loader().subCommands())
      if (sub == subCommand) ++count;
    return count;
  }
};

// The stages the update flow's own tests leave out (mid-loader, mid-firmware and a loader
// that never comes back are there). A REBOOT that never reaches the module is the one case
// where the host did send it: the whole firmware went out, so the flow records the transfer
// as it does for any module that fails the check after its reboot, and the run still fails.
TEST_F(UpdateFaults, ALinkLostAtAnyStageFailsTheUpdate) {
  auto at = [](int subCommand, bool answered, Faults::Transfer transfer) {
    Faults faults = TypicalLoader();
    faults.dropAtRequest = subCommand;
    faults.answerBeforeDrop = answered;
    faults.transfer = transfer;
    return faults;
  };
  const struct {
    const char* name;
    Faults faults;
    bool rebootSent;  // and with it the transfer recorded
  } cases[] = {
      {"after INIT", at(request::init, true, Faults::Transfer::LoaderBlocks), false},
      {"after LOAD, at the first firmware block",
       at(request::prepare, false, Faults::Transfer::FirmwarePieces), false},
      {"before WRITE's reply", at(request::write, false, Faults::Transfer::FirmwarePieces), false},
      {"before REBOOT", at(request::reboot, false, Faults::Transfer::FirmwarePieces), true},
  };
  const std::string path = WriteImage(NewFirmware());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartModule(c.faults);
    StoreEarlierSettings();
    ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.err.find("Update failed [") != std::string::npos ||
                r.err.find("Update not verified") != std::string::npos)
        << r.err;
    EXPECT_EQ(Requests(request::reboot), c.rebootSent ? 1 : 0);
    if (c.rebootSent) {
      EXPECT_NE(Settings().find("LATEST_TRANSFER=" + path + "\n"), std::string::npos);
    } else {
      EXPECT_EQ(Settings(), kEarlierSettings);
    }
  }
}

// SIGINT or SIGTERM during the loader's transfer (the module still runs its firmware), while
// the host waits for the loader to come back, and in the middle of the firmware: the run ends
// at once with the signal's status; from LOAD on it says the module needs the update again.
// Nothing is recorded and the module is never told to reboot.
TEST_F(UpdateFaults, AnInterruptedUpdateSaysWhetherTheModuleNeedsItAgain) {
  Faults goneAfterLoad = TypicalLoader();
  goneAfterLoad.loadReply = Faults::LoadReply::Never;
  goneAfterLoad.goneAfterLoad = true;
  const struct {
    const char* name;
    Faults faults;
    uint8_t reachedAt;  // the request after which the signal goes
    int signal;
    bool halfDone;
  } cases[] = {
      {"loader transfer", TypicalLoader(), request::data, SIGINT, false},
      {"waiting for the loader", goneAfterLoad, request::load, SIGTERM, true},
      {"firmware transfer", TypicalLoader(), request::write, SIGINT, true},
  };
  // Large enough that each transfer lasts far longer than a signal takes to arrive.
  const std::string path = WriteImage(NewFirmware(256 * 1024, 64 * 1024));
  updater_.SetTerminal(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartModule(c.faults);
    StoreEarlierSettings();
    bool reached = false;
    updater_.SetWhileRunning([&](pid_t child) {
      reached =
          eventually([&] { return Requests(c.reachedAt) > 0; }, std::chrono::milliseconds(20000));
      kill(child, c.signal);
    });
    ProcessResult r = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
    EXPECT_TRUE(reached);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 128 + c.signal) << r.out << r.err;
    const std::string interrupted =
        c.signal == SIGINT ? "Interrupted (SIGINT)\n" : "Interrupted (SIGTERM)\n";
    EXPECT_EQ(r.err, c.halfDone ? interrupted + kHalfDone : interrupted);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n') << r.out;
    EXPECT_EQ(Requests(request::reboot), 0);
    EXPECT_EQ(Settings(), kEarlierSettings);
  }
}

// A second run for a device that a first run is using (here: held in its download) refuses
// at once and touches neither the module nor the store; once the first is gone, the second
// goes through.
TEST_F(UpdateFaults, ASecondRunForTheSameDeviceRefusesWhileTheFirstIsUnderWay) {
  const birdwriter::FirmwareOptions options = NewFirmware();
  const std::string path = WriteImage(options);
  StoreEarlierSettings();
  FakeUpdateServer server;
  HoldDownloads(server, options);

  // The same store: the program takes its home from HOME.
  UpdaterProcess other;
  other.SetEnv("HOME", updater_.Home());
  ProcessResult second;
  bool reached = false;
  updater_.SetWhileRunning([&](pid_t first) {
    reached = eventually([&] { return !server.requests_for("bird").empty(); });
    second = other.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
    kill(first, SIGTERM);
  });
  ProcessResult first = updater_.Run({"-G", "-U", "-d", "40F5849A", "-u", server.url()});
  updater_.SetWhileRunning(nullptr);
  ASSERT_TRUE(reached);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "Device 40F5849A is in use by another run of the updater\n");
  EXPECT_TRUE(Loader().subCommands().empty());
  EXPECT_EQ(first.status, 128 + SIGTERM);
  EXPECT_EQ(Settings(), kEarlierSettings);

  ProcessResult after = updater_.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(Loader().flash(0, options.imageSize), birdwriter::FirmwareImage(options));
}

// A run holds only its own device: while another run is held in its download for device
// 12345678, an update of this module goes ahead and ends as usual.
TEST_F(UpdateFaults, ARunForAnotherDeviceIsNotHeldUp) {
  const birdwriter::FirmwareOptions options = NewFirmware();
  const std::string path = WriteImage(options);
  FakeUpdateServer server;
  HoldDownloads(server, options);

  UpdaterProcess other;
  other.SetEnv("HOME", updater_.Home());
  other.SetTimeoutSeconds(60);
  ProcessResult second;
  bool reached = false;
  updater_.SetWhileRunning([&](pid_t first) {
    reached = eventually([&] { return !server.requests_for("bird").empty(); });
    second = other.Run({"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer});
    kill(first, SIGTERM);
  });
  ProcessResult first = updater_.Run({"-G", "-d", "12345678", "-u", server.url()});
  updater_.SetWhileRunning(nullptr);
  ASSERT_TRUE(reached);
  EXPECT_EQ(first.status, 128 + SIGTERM) << first.out << first.err;
  EXPECT_FALSE(second.timedOut);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(Loader().flash(0, options.imageSize), birdwriter::FirmwareImage(options));
  EXPECT_EQ(Requests(request::reboot), 1);
}

}  // namespace
