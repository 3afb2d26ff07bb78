#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "BirdWriter.h"
#include "LoaderAccess.h"
#include "NetworkModule.h"
#include "RecordingDisplay.h"
#include "ScratchDir.h"
#include "Updater.h"

namespace {

constexpr uint32_t kRouter = 0x40F5849A;
constexpr uint32_t kTarget = 0x11112222;
constexpr uint8_t kTargetAddress = 4;

// A router on the private network with the target module behind it at address 4, reached
// through the updater's own interface with the module's address given.
class RoutedUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (getenv("UPDATER_NETNS") == nullptr)
      GTEST_SKIP() << "needs a private network namespace (run as root through ctest)";
    virtualmodule::DeviceModel router;
    router.serialNumber = kRouter;
    router.model = 0x13;
    module_ = std::make_unique<NetworkModule>(router);
    virtualmodule::DeviceModel target;
    target.serialNumber = kTarget;
    target.model = 17;
    target.moduleAddress = kTargetAddress;
    target.version = {2, 1, 7};
    target.build = 99528558;
    module_->core.addModule(target);
    options_ = NetworkFirmware(kTarget, "Rushel");
    path_ = store_ / "target.bird";
    ASSERT_TRUE(birdwriter::WriteFirmwareFile(path_, options_));
  }

  ScratchDir store_{"routed"};
  RecordingDisplay display_;
  Updater updater_{"http://127.0.0.1:1/cgi/u", store_.path(), display_};
  std::unique_ptr<NetworkModule> module_;
  birdwriter::FirmwareOptions options_;
  std::string path_;
};

TEST_F(RoutedUpdate, UpdatesTheModuleBehindTheRouter) {
  ASSERT_TRUE(updater_.Update_Firmware(kTarget, 0, path_, kTargetAddress, kRouter, false));
  virtualmodule::LoaderAccess target(module_->core, kTargetAddress);
  EXPECT_EQ(target.flash(0, options_.imageSize), birdwriter::FirmwareImage(options_));
  EXPECT_EQ(target.subCommands().back(), 6);
  EXPECT_TRUE(virtualmodule::LoaderAccess(module_->core).subCommands().empty());
  EXPECT_TRUE(display_.Texts(RecordingDisplay::ERROR).empty());
}

// Behind a router the link stays up through the reboot, so the module is asked again over it
// until it answers; what it answers must be the image's firmware.
TEST_F(RoutedUpdate, FailsWhenTheModuleComesBackWithItsOldFirmware) {
  virtualmodule::LoaderFaults faults;
  faults.oldFirmwareAfterReboot = true;
  virtualmodule::LoaderAccess(module_->core, kTargetAddress).setFaults(faults);
  EXPECT_FALSE(updater_.Update_Firmware(kTarget, 0, path_, kTargetAddress, kRouter, false));
  EXPECT_EQ(display_.Texts(RecordingDisplay::ERROR),
            std::vector<std::string>{"Update not verified: module [11112222] came back running "
                                     "build 99528558, version 2.1.7, expected build 4321, "
                                     "version 2.3.17"});
  ASSERT_FALSE(display_.spinner.empty());
  EXPECT_FALSE(display_.spinner.back());  // the spinner is cleared once the wait is over
}

// Without an address the module is looked for behind the router, where this one is not.
TEST_F(RoutedUpdate, ReportsARouterItCannotReachAndAModuleNotBehindIt) {
  EXPECT_FALSE(updater_.Update_Firmware(kTarget, 0, path_, kTargetAddress, 0x0BADF00D, false));
  EXPECT_FALSE(updater_.Update_Firmware(0x55556666, 0, path_, 0, kRouter, false));
  EXPECT_EQ(display_.Texts(RecordingDisplay::ERROR),
            (std::vector<std::string>{"Failed to connect to link module [0BADF00D]",
                                      "Module [55556666] not found behind router [40F5849A]"}));
  EXPECT_TRUE(virtualmodule::LoaderAccess(module_->core, kTargetAddress).subCommands().empty());
}

}  // namespace
