#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BirdWriter.h"
#include "Eventually.h"
#include "LoaderAccess.h"
#include "LoaderCommand.h"
#include "UpdaterProcess.h"
#include "UsbTestbed.h"
#include "UsbVirtualModule.h"
#include "VerifiedUpdateCases.h"
#include "WholeFile.h"

namespace {

using Faults = virtualmodule::LoaderFaults;
using namespace std::chrono_literals;

constexpr uint32_t kSerial = 0x40F5849A;
const char kNoServer[] = "http://127.0.0.1:1/cgi/u";  // refused at once

// The real updater updating a virtual module on the emulated USB bus. The module leaves the
// bus and comes back whenever it restarts (into its loader, and after REBOOT).
class UsbUpdateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_USB_EMULATION();
    bus_ = std::make_unique<UsbTestbed>();
    virtualmodule::DeviceModel device;
    device.serialNumber = kSerial;
    device.model = 0x13;
    device.version = {2, 1, 7};
    device.build = 99528558;
    module_ = std::make_unique<UsbVirtualModule>(*bus_, device);
    options_.serial = kSerial;
    options_.build = 4321;
    options_.version = "2.3.17";
    options_.marker = true;
    options_.imageSize = 1000;
    options_.loaderSize = 300;
    path_ = updater_.Home() + "/new.bird";
    ASSERT_TRUE(birdwriter::WriteFirmwareFile(path_, options_));
  }
  void TearDown() override {
    module_.reset();
    bus_.reset();
  }

  // Traced: reconnections (0x100) and the update's own steps (0x1).
  ProcessResult Update() {
    return updater_.Run({"-U", "-d", "40F5849A", "-f", path_, "-u", kNoServer, "-X", "0x101"});
  }
  std::string Settings() const {
    return ReadText(updater_.UpdaterDirectory() + "/40F5849A/.settings");
  }
  std::vector<uint8_t> Flash() {
    return virtualmodule::LoaderAccess(module_->core()).flash(0, options_.imageSize);
  }

  std::unique_ptr<UsbTestbed> bus_;
  std::unique_ptr<UsbVirtualModule> module_;
  birdwriter::FirmwareOptions options_;
  std::string path_;
  UpdaterProcess updater_;
};

// How a module may come back from the start of its loader: every way ends with the whole
// image in flash and the module on the bus again with its own serial number.
TEST_F(UsbUpdateCommand, FindsTheModuleAgainHoweverItsLoaderComesBack) {
  struct Case {
    const char* name;
    Faults faults;
    std::chrono::milliseconds restart;
    const char* trace;  // shows the way the module was found again
  };
  auto loader = [](Faults::LoadReply reply, bool defaultSerial) {
    Faults faults;
    faults.loadReply = reply;
    faults.defaultSerialInLoader = defaultSerial;
    return faults;
  };
  const Case cases[] = {
      // Reconnected with the same specifier; LOAD answered once the host is back.
      {"own serial", loader(Faults::LoadReply::AfterRestart, false), 300ms,
       "NETWORK: Reconnected to device\n"},
      // Only the second reconnection phase, to the default serial number, finds it.
      {"default serial", loader(Faults::LoadReply::AfterRestart, true), 300ms,
       "NETWORK: Attempting to reconnect DEFAULT sn. Attempt: 1 of 5\n"},
      // LOAD never answered and the module away for longer than the reconnection tries: the
      // rediscovery after the loader stage finds it.
      {"slow restart", loader(Faults::LoadReply::Never, false), 8000ms,
       "Timeout on LoaderStart. Usually indicates this is an iMX Load ignore err.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();  // a fresh bus and module for each case
    SetUp();
    module_->setRestartDelay(c.restart);
    virtualmodule::LoaderAccess(module_->core()).setFaults(c.faults);
    ProcessResult r = Update();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(c.trace), std::string::npos);
    EXPECT_EQ(Flash(), birdwriter::FirmwareImage(options_));
    EXPECT_EQ(virtualmodule::LoaderAccess(module_->core()).subCommands().back(), 6);
  }
}

// After its reboot the module must come back on the bus running the image's build and
// version; the transfer stays recorded whatever it comes back with.
TEST_F(UsbUpdateCommand, SucceedsOnlyWhenTheModuleComesBackWithTheNewFirmware) {
  for (const VerifiedUpdateCase& c : kVerifiedUpdateCases) {
    SCOPED_TRACE(c.name);
    TearDown();  // a fresh bus and module for each case
    SetUp();
    ASSERT_TRUE(birdwriter::WriteFirmwareFile(path_, c.Image(options_)));
    Faults faults;
    faults.loadReply = Faults::LoadReply::AfterRestart;
    virtualmodule::LoaderAccess(module_->core()).setFaults(c.Loader(faults));
    ProcessResult r = updater_.Run(c.Arguments(path_, kNoServer));
    EXPECT_FALSE(r.timedOut);
    // Standard output is the same whether or not the module passes.
    EXPECT_NE(r.out.find("Transferred 1 blocks, 1004 total bytes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Update time: "), std::string::npos) << r.out;
    EXPECT_NE(Settings().find("LATEST_TRANSFER=" + path_ + "\n"), std::string::npos) << Settings();
    EXPECT_EQ(r.status, c.error ? 1 : 0) << r.err;
    EXPECT_EQ(r.err, c.error ? c.error : "");
    EXPECT_EQ(module_->gone(), c.gone);
  }
}

// A module that loses power in the middle of its firmware (after the first of its four pieces)
// comes back on the bus in its loader;
// the same command run again sends it the firmware alone and the module runs the new build.
TEST_F(UsbUpdateCommand, APowerCutInTheFirmwareIsFinishedByRunningTheUpdateAgain) {
  virtualmodule::LoaderAccess loader(module_->core());
  bool reached = false;
  int restarts = 0;
  updater_.SetWhileRunning([&](pid_t) {
    reached = eventually(
        [&] {
          const std::vector<uint8_t> subs = loader.subCommands();
          return std::find(subs.begin(), subs.end(), virtualmodule::loaderRequest::write) !=
                 subs.end();
        },
        std::chrono::milliseconds(60000));
    restarts = module_->restarts();
    if (reached) module_->powerCycle();
  });
  ProcessResult cut = Update();
  updater_.SetWhileRunning(nullptr);
  ASSERT_TRUE(reached);
  // The operator runs the update again once the module is back on the bus.
  ASSERT_TRUE(eventually([&] { return module_->restarts() > restarts; }));
  EXPECT_EQ(cut.status, 1) << cut.out << cut.err;
  EXPECT_TRUE(loader.loaderRunning());

  ProcessResult again = Update();
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("Module [40F5849A] is running its loader: sending the firmware without "
                           "the loader\n"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(Flash(), birdwriter::FirmwareImage(options_));
  EXPECT_EQ(module_->core().device(module_->core().primaryAddress()).build, 4321u);
}

TEST_F(UsbUpdateCommand, AModuleThatNeverComesBackFromItsLoaderIsNotRebooted) {
  Faults faults;
  faults.loadReply = Faults::LoadReply::Never;
  faults.goneAfterLoad = true;
  virtualmodule::LoaderAccess(module_->core()).setFaults(faults);
  ProcessResult r = Update();
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.timedOut);
  EXPECT_NE(r.err.find("Update failed ["), std::string::npos) << r.err;
  EXPECT_TRUE(module_->gone());
  for (uint8_t sub : virtualmodule::LoaderAccess(module_->core()).subCommands()) EXPECT_NE(sub, 6);
}

// A stray byte just before one of the loader's answers puts the link out of step and the
// answer is lost with it; PREPARE goes out again once the link is back in step, and a block
// whose DATA went unanswered is sent again from its PREPARE. The whole image lands.
TEST_F(UsbUpdateCommand, AStrayByteBeforeALoaderReplyIsSurvived) {
  const struct {
    const char* reply;
    virtualmodule::StrayByte stray;
  } cases[] = {
      {"PREPARE of the firmware block", {{0x5F, 0x03}, 2}},
      {"DATA of the firmware, after a piece was written", {{0x5F, 0x01}, 25}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    TearDown();  // a fresh bus and module for each case
    SetUp();
    virtualmodule::Faults faults;
    faults.strayByte = c.stray;
    module_->core().setFaults(faults);
    ProcessResult r = Update();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(module_->core().faults().strayByte.seen, c.stray.nth);
    EXPECT_EQ(Flash(), birdwriter::FirmwareImage(options_));
  }
}

}  // namespace
