#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "Eventually.h"
#include "LoaderAccess.h"
#include "LoaderCommand.h"
#include "NetworkUpdateTest.h"
#include "UpdaterProcess.h"

// The real updater against a virtual module on a private network, cut off at each point of an
// update in each way an update gets cut off: the operator's signal, the link lost, the
// module's power cycled. Whatever the first run got to, running the same command again
// completes the update: the module runs the new build, from the whole image in its flash.
namespace {

using Faults = virtualmodule::LoaderFaults;
namespace request = virtualmodule::loaderRequest;

enum class Point { LoaderStage, Load, FirmwareStage, Write, Reboot, Verification };
enum class Cut { Signal, LinkLost, PowerCycle };

struct Case {
  Point point;
  Cut cut;
};

const char* PointName(Point point) {
  switch (point) {
    case Point::LoaderStage: return "LoaderStage";
    case Point::Load: return "Load";
    case Point::FirmwareStage: return "FirmwareStage";
    case Point::Write: return "Write";
    case Point::Reboot: return "Reboot";
    case Point::Verification: return "Verification";
  }
  return "";
}

const char* CutName(Cut cut) {
  switch (cut) {
    case Cut::Signal: return "Signal";
    case Cut::LinkLost: return "LinkLost";
    case Cut::PowerCycle: return "PowerCycle";
  }
  return "";
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << CutName(c.cut) << " at " << PointName(c.point);
}

// Both signals an operator sends, spread over the points.
int SignalAt(Point point) { return static_cast<int>(point) % 2 == 0 ? SIGINT : SIGTERM; }

const char kHalfDone[] =
    "The update was interrupted before the module received all of its new firmware: "
    "the module needs the update run again\n";

class UpdateResume : public NetworkUpdateTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    updater_.SetTimeoutSeconds(90);
    NetworkUpdateTest::SetUp();
  }

  // What the first run's module does wrong, so that the link is lost at the point, or so
  // that the run stays at the point long enough to be cut off there.
  static Faults FirstRunFaults(const Case& c) {
    Faults faults = TypicalLoader();
    if (c.point == Point::Reboot && c.cut != Cut::LinkLost) {
      faults.rebootIgnored = true;  // the host waits for the restart that does not come
    }
    if (c.cut != Cut::LinkLost) return faults;
    switch (c.point) {
      case Point::LoaderStage:
        faults.dropAfterData = 3;
        faults.transfer = Faults::Transfer::LoaderBlocks;
        break;
      case Point::FirmwareStage:
        faults.dropAfterData = 20;
        faults.transfer = Faults::Transfer::FirmwarePieces;
        break;
      case Point::Load: faults.dropAtRequest = request::load; break;
      case Point::Write:
        faults.dropAtRequest = request::write;
        faults.transfer = Faults::Transfer::FirmwarePieces;
        break;
      case Point::Reboot: faults.dropAtRequest = request::reboot; break;
      case Point::Verification: break;  // dropped by hand once the host is back
    }
    return faults;
  }

  // Whether the first run has got to the point, from what the module has seen.
  bool Reached(Point point) {
    const std::vector<uint8_t> subs = Loader().subCommands();
    const auto load = std::find(subs.begin(), subs.end(), request::load);
    const auto reboot = std::find(subs.begin(), subs.end(), request::reboot);
    switch (point) {
      case Point::LoaderStage: return std::find(subs.begin(), load, request::data) != load;
      case Point::Load: return load != subs.end();
      case Point::FirmwareStage:
        return load != subs.end() && std::find(load, subs.end(), request::data) != subs.end();
      case Point::Write: return std::find(subs.begin(), subs.end(), request::write) != subs.end();
      case Point::Reboot: return reboot != subs.end();
      case Point::Verification: return reboot != subs.end() && HostBackAfterReboot();
    }
    return false;
  }

  // The host started a link again after the module restarted on REBOOT.
  bool HostBackAfterReboot() {
    bool rebooted = false;
    for (const auto& entry : module_->core.traffic()) {
      if (entry.note.rfind("loader: REBOOT", 0) == 0) rebooted = true;
      if (rebooted && entry.note == "link start") return true;
    }
    return false;
  }

  void CutOff(const Case& c, pid_t child) {
    switch (c.cut) {
      case Cut::Signal: kill(child, SignalAt(c.point)); break;
      case Cut::LinkLost:
        if (c.point == Point::Verification) module_->core.dropLink();
        break;
      case Cut::PowerCycle: module_->core.powerCycle(); break;
    }
  }
};

TEST_P(UpdateResume, RunningTheUpdateAgainCompletesIt) {
  const Case c = GetParam();
  // Large enough that each stage lasts far longer than a signal takes to arrive.
  const birdwriter::FirmwareOptions options = NewFirmware(64 * 1024, 16 * 1024);
  const std::string path = WriteImage(options);
  const std::vector<std::string> command = {"-U", "-d", "40F5849A", "-f", path, "-u", kNoServer};

  StartModule(FirstRunFaults(c));
  bool reached = false;
  updater_.SetWhileRunning([&](pid_t child) {
    reached = eventually([&] { return Reached(c.point); }, std::chrono::milliseconds(60000));
    if (reached) CutOff(c, child);
  });
  const ProcessResult first = updater_.Run(command);
  updater_.SetWhileRunning(nullptr);
  ASSERT_TRUE(reached) << first.out << first.err;
  EXPECT_FALSE(first.timedOut);
  if (c.cut == Cut::Signal) {
    EXPECT_EQ(first.status, 128 + SignalAt(c.point)) << first.out << first.err;
    // Only between the start of the loader and the reboot does the module need another run.
    const bool halfDone = c.point != Point::LoaderStage && c.point != Point::Verification;
    EXPECT_EQ(first.err.find(kHalfDone) != std::string::npos, halfDone) << first.err;
  }

  Loader().setFaults(TypicalLoader());
  const bool inLoader = Loader().loaderRunning();
  const ProcessResult again = updater_.Run(command);
  EXPECT_EQ(again.status, 0) << "first run:\n"
                             << first.out << first.err << "again:\n"
                             << again.out << again.err;
  // A module still in its loader gets the firmware stage alone; any other the whole update.
  EXPECT_EQ(again.out.find("Module [40F5849A] is running its loader: sending the firmware "
                           "without the loader\n") != std::string::npos,
            inLoader)
      << again.out;
  EXPECT_EQ(again.out.find("Transferring loader to device\n") == std::string::npos, inLoader)
      << again.out;
  EXPECT_EQ(Loader().flash(0, options.imageSize), birdwriter::FirmwareImage(options));
  EXPECT_FALSE(Loader().loaderRunning());
  EXPECT_EQ(module_->core.device(module_->core.primaryAddress()).build, 4321u);
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (Point point : {Point::LoaderStage, Point::Load, Point::FirmwareStage, Point::Write,
                      Point::Reboot, Point::Verification})
    for (Cut cut : {Cut::Signal, Cut::LinkLost, Cut::PowerCycle}) cases.push_back({point, cut});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPointAndCut, UpdateResume, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(CutName(info.param.cut)) + "At" +
                                  PointName(info.param.point);
                         });

}  // namespace
