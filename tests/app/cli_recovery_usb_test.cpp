// The real updater recovering an i.MX RT1050 module through its boot ROM's USB HID device on
// the emulated bus: the recovery loader it sends is started by the ROM, which then leaves the
// bus, and the loader comes up as a virtual module running its loader.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BirdWriter.h"
#include "Eventually.h"
#include "FakeUpdateServer.h"
#include "HidSdpRom.h"
#include "ImxSdpRomProcess.h"
#include "LoaderAccess.h"
#include "LoaderCommand.h"
#include "StoreSnapshot.h"
#include "UpdaterProcess.h"
#include "UsbTestbed.h"
#include "UsbVirtualModule.h"
#include "WholeFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kNoServer[] = "http://127.0.0.1:1/cgi/u";  // refused at once
constexpr uint32_t kSerial = 0x40F5849A;
constexpr uint32_t kNoDevice = 0xDEADDEAD;
constexpr uint32_t kLoaderAddress = 0x20000000;
constexpr uint32_t kIvtOffset = 0x400;  // the ROM's default start address, 0x20000400
// Option 39 of the started loader, subindex 0 to 3.
const std::array<uint32_t, 4> kUniqueId = {0x11111111, 0x22222222, 0x33333333, 0x44444444};

// A recovery loader image the ROM agrees to start: an image vector table (tag 0xD1, length
// 0x20, version 0x41, then the entry point) at the start address.
Bytes LoaderImage(uint32_t ivtOffset) {
  Bytes image = birdwriter::ImageBytes(0x1000, 7);
  const uint32_t entry = kLoaderAddress + ivtOffset + 0x100;
  const Bytes ivt = {0xD1,
                     0x00,
                     0x20,
                     0x41,
                     uint8_t(entry),
                     uint8_t(entry >> 8),
                     uint8_t(entry >> 16),
                     uint8_t(entry >> 24)};
  std::copy(ivt.begin(), ivt.end(), image.begin() + ivtOffset);
  std::fill(image.begin() + ivtOffset + ivt.size(), image.begin() + ivtOffset + 0x20, 0);
  return image;
}

// Plays the chip once its boot ROM jumped: the HID ROM leaves the bus and the recovery loader
// comes up as a module that runs its loader, with the given faults; without a loader, the
// chip never shows up again. The jump is reported on umockdev's worker thread, which must not
// unplug the device it serves, so a thread of its own does the change.
class ChipAfterJump {
 public:
  ChipAfterJump(UsbTestbed& bus, HidSdpRom& rom,
                const std::optional<virtualmodule::DeviceModel>& loader,
                const virtualmodule::LoaderFaults& faults = {})
      : rom_(rom) {
    rom_.core().setJumpHook([this](const imxsdprom::JumpEvent& jump) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        jump_ = jump;
      }
      wake_.notify_all();
    });
    thread_ = std::thread([this, &bus, loader, faults] {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return jump_ || stopping_; });
      if (stopping_) return;
      lock.unlock();
      rom_.unplug();
      if (!loader) return;
      auto module = std::make_unique<UsbVirtualModule>(bus, *loader);
      virtualmodule::LoaderAccess access(module->core());
      access.setFaults(faults);
      access.runLoader();
      lock.lock();
      module_ = std::move(module);
    });
  }
  ~ChipAfterJump() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    rom_.core().setJumpHook(nullptr);
  }

  std::optional<imxsdprom::JumpEvent> jump() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jump_;
  }
  // The started loader; null when the ROM never jumped.
  UsbVirtualModule* loader() {
    std::lock_guard<std::mutex> lock(mutex_);
    return module_.get();
  }

 private:
  HidSdpRom& rom_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<imxsdprom::JumpEvent> jump_;
  bool stopping_ = false;
  std::unique_ptr<UsbVirtualModule> module_;
  std::thread thread_;
};

// The same over the boot ROM's serial port: the imx-sdp-rom program serves the line, and its
// jump brings the recovery loader up on the emulated bus.
class SerialChipAfterJump {
 public:
  SerialChipAfterJump(UsbTestbed& bus, const virtualmodule::DeviceModel& loader)
      : rom_(UPDATER_BINARY_DIR "/imx-sdp-rom", {}) {
    if (geteuid() == 0 &&
        chown(rom_.portPath().c_str(), UpdaterProcess::kChildId, UpdaterProcess::kChildId) != 0) {
      throw std::runtime_error("the ROM's port can't be handed to the updater's user");
    }
    thread_ = std::thread([this, &bus, loader] {
      if (rom_.waitForLine("jump ", 30).empty()) return;
      auto module = std::make_unique<UsbVirtualModule>(bus, loader);
      virtualmodule::LoaderAccess(module->core()).runLoader();
      std::lock_guard<std::mutex> lock(mutex_);
      module_ = std::move(module);
    });
  }
  ~SerialChipAfterJump() { thread_.join(); }

  const std::string& port() const { return rom_.portPath(); }
  UsbVirtualModule* loader() {
    std::lock_guard<std::mutex> lock(mutex_);
    return module_.get();
  }

 private:
  imxsdprom::ImxSdpRomProcess rom_;
  std::mutex mutex_;
  std::unique_ptr<UsbVirtualModule> module_;
  std::thread thread_;
};

class ImxRecoveryCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_USB_EMULATION();
    bus_ = std::make_unique<UsbTestbed>();
    rom_ = std::make_unique<HidSdpRom>(*bus_);
    options_.serial = kSerial;
    options_.build = 4321;
    options_.version = "2.3.17";
    options_.marker = true;
    options_.imageSize = 600;  // pieces of the loader's 256-byte blocks, the last one short
    options_.loaderAddress = kLoaderAddress;
    options_.loaderImage = LoaderImage(kIvtOffset);
    birdFile_ = updater_.Home() + "/recovery.bird";
    ASSERT_TRUE(birdwriter::WriteFirmwareFile(birdFile_, options_));
  }
  void TearDown() override {
    chip_.reset();
    rom_.reset();
    bus_.reset();
  }

  static virtualmodule::DeviceModel Loader(uint32_t serialNumber) {
    virtualmodule::DeviceModel loader;
    loader.serialNumber = serialNumber;
    loader.uniqueIdentifier = kUniqueId;
    return loader;
  }

  // The recovery loader will come up under this serial number, with these faults.
  void LoaderComesUpAs(uint32_t serialNumber, const virtualmodule::LoaderFaults& faults = {}) {
    chip_ = std::make_unique<ChipAfterJump>(*bus_, *rom_, Loader(serialNumber), faults);
  }
  // The boot ROM takes the loader and jumps, but the loader never shows up on USB.
  void LoaderNeverShowsUp() { chip_ = std::make_unique<ChipAfterJump>(*bus_, *rom_, std::nullopt); }

  // The image for a device as a download leaves it in the store: the device's latest download.
  void StoreImage(uint32_t serialNumber, uint32_t build) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", serialNumber);
    const std::string directory = updater_.UpdaterDirectory() + "/" + name;
    ASSERT_EQ(system(("mkdir -p '" + directory + "'").c_str()), 0);
    birdwriter::FirmwareOptions image = options_;
    image.serial = serialNumber;
    const std::string file = std::to_string(build) + ".bird";
    ASSERT_TRUE(birdwriter::WriteFirmwareFile(directory + "/" + file, image));
    std::ofstream(directory + "/.settings") << "LATEST_DOWNLOAD=" << file << "\n";
  }

  // The default recovery image of the store's pseudo-device DEADDEAD.
  void StoreDefaultRecoveryImage() { StoreImage(kNoDevice, 7); }

  bool Rebooted(UsbVirtualModule* loader) {
    const Bytes subCommands = virtualmodule::LoaderAccess(loader->core()).subCommands();
    return std::find(subCommands.begin(), subCommands.end(),
                     virtualmodule::loaderRequest::reboot) != subCommands.end();
  }

  void ExpectLoaderStarted() {
    ASSERT_TRUE(chip_->jump());
    EXPECT_EQ(chip_->jump()->ivtAddress, kLoaderAddress + kIvtOffset);
    EXPECT_EQ(chip_->jump()->image, birdwriter::LoaderImage(options_));
  }

  std::unique_ptr<UsbTestbed> bus_;
  std::unique_ptr<HidSdpRom> rom_;
  std::unique_ptr<ChipAfterJump> chip_;
  birdwriter::FirmwareOptions options_;
  std::string birdFile_;
  UpdaterProcess updater_;
};

// The default recovery image comes from the store, or is downloaded quietly when the store
// has none.
TEST_F(ImxRecoveryCommand, FingerprintComesFromTheStartedLoaderWhichIsThenReset) {
  for (bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "stored image" : "downloaded image");
    TearDown();
    SetUp();
    FakeUpdateServer server;
    if (stored) {
      StoreDefaultRecoveryImage();
    } else {
      birdwriter::FirmwareOptions defaults = options_;
      defaults.serial = kNoDevice;
      const std::string file = updater_.Home() + "/default.bird";
      ASSERT_TRUE(birdwriter::WriteFirmwareFile(file, defaults));
      server.answer_current_build(7);
      server.answer_builds({{"7", "1.0.0"}});
      server.answer_bird(ReadBytes(file));
    }
    LoaderComesUpAs(kNoDevice);
    ProcessResult r = updater_.Run({"-N", "-s", "USB", "-u", server.url()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Subindex i is word 3 - i; nothing of the download is shown.
    EXPECT_NE(r.out.find("\n[ 44444444 33333333 22222222 11111111 ]\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("build"), std::string::npos) << r.out;
    ExpectLoaderStarted();
    ASSERT_NE(chip_->loader(), nullptr);
    EXPECT_EQ(virtualmodule::LoaderAccess(chip_->loader()->core()).subCommands(), Bytes{});
    EXPECT_TRUE(eventually([&] { return chip_->loader()->restarts() == 1; }));
  }
}

// The firmware step finds the loader under the default serial number or the device's own,
// whichever it shows.
TEST_F(ImxRecoveryCommand, RecoversWhicheverSerialNumberTheLoaderShows) {
  for (uint32_t shown : {kNoDevice, kSerial}) {
    SCOPED_TRACE(shown == kNoDevice ? "DEADDEAD" : "device's own");
    TearDown();
    SetUp();
    LoaderComesUpAs(shown);
    ProcessResult r = updater_.Run(
        {"-U", "-t", "RECOVER", "-s", "USB", "-d", "40F5849A", "-f", birdFile_, "-u", kNoServer});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Recovering from Birdfile: " + birdFile_ + "\n"), std::string::npos)
        << r.out;
    ExpectLoaderStarted();
    ASSERT_NE(chip_->loader(), nullptr);
    virtualmodule::LoaderAccess loader(chip_->loader()->core());
    EXPECT_EQ(loader.flash(0, options_.imageSize), birdwriter::FirmwareImage(options_));
    EXPECT_EQ(loader.subCommands().back(), 6);  // rebooted into the new firmware
  }
}

// Over the ROM's HID device and over its serial port (where the LPC probe that comes first
// must not leave the ROM reading commands out of step): a recovery on its own, a recovery in
// the run that read the fingerprint (which leaves the loader running for it), and a second
// run that meets the loader a failed first run left running, its boot ROM gone.
TEST_F(ImxRecoveryCommand, RecoversAlsoAfterTheFingerprintAndOnALoaderLeftRunning) {
  struct Run {
    std::vector<std::string> arguments;  // PORT is the boot ROM's, BIRD the image file
    int status;
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;
    bool fingerprintShown;
  };
  const std::vector<std::string> recover = {"-U", "-t", "RECOVER", "-s", "PORT", "-d", "40F5849A"};
  const auto with = [&](std::vector<std::string> before, std::vector<std::string> after) {
    before.insert(before.end(), recover.begin(), recover.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  const Case cases[] = {
      {"a recovery", {{with({}, {"-f", "BIRD"}), 0}}, false},
      {"-N and -U in one run", {{with({"-N"}, {"-b", "4321"}), 0}}, true},
      // The first run names a build the store doesn't have, once the loader is started.
      {"a second run", {{with({}, {"-b", "9999"}), 1}, {with({}, {"-b", "4321"}), 0}}, false},
  };
  for (bool serial : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(serial ? "serial: " : "HID: ") + c.name);
      TearDown();
      SetUp();
      StoreDefaultRecoveryImage();
      StoreImage(kSerial, 4321);
      std::unique_ptr<SerialChipAfterJump> serialChip;
      std::string port = "USB";
      if (serial) {
        serialChip = std::make_unique<SerialChipAfterJump>(*bus_, Loader(kNoDevice));
        port = serialChip->port();
      } else {
        LoaderComesUpAs(kNoDevice);
      }
      ProcessResult r;
      for (const Run& run : c.runs) {
        std::vector<std::string> arguments = {"-u", kNoServer};
        for (const std::string& argument : run.arguments) {
          arguments.push_back(argument == "PORT"   ? port
                              : argument == "BIRD" ? birdFile_
                                                   : argument);
        }
        r = updater_.Run(arguments);
        EXPECT_EQ(r.status, run.status) << r.out << r.err;
      }
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.find("[ 44444444 33333333 22222222 11111111 ]\n") != std::string::npos,
                c.fingerprintShown)
          << r.out;
      // The firmware block as the loader takes it: its load address and the image.
      EXPECT_NE(r.out.find("Transferring firmware block 1 of 1, 604 bytes\n"), std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("Transferred 1 blocks, 604 total bytes\n"), std::string::npos) << r.out;
      UsbVirtualModule* loader = serial ? serialChip->loader() : chip_->loader();
      if (loader == nullptr) {
        ADD_FAILURE() << "the ROM never started the loader";
        continue;
      }
      virtualmodule::LoaderAccess access(loader->core());
      EXPECT_EQ(access.flash(0, options_.imageSize), birdwriter::FirmwareImage(options_));
      const Bytes subCommands = access.subCommands();
      EXPECT_EQ(subCommands.empty() ? -1 : subCommands.back(),
                6);  // rebooted into the new firmware
    }
  }
}

// Every failure ends by itself with status 1 and a reason, and no firmware is rebooted into.
TEST_F(ImxRecoveryCommand, FailuresEndWithoutStartingFirmware) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      // A file without a device: the default recovery image is meant for that.
      {"-N with a file",
       {"-N", "-s", "USB", "-f", "BIRD"},
       "Add serial number or remove the bird filename to use a default recovery image.\n"
       "Got no response from chip\n"
       "  cause: USB: i.MX boot ROM: no recovery loader to send: a bird file needs the device's "
       "serial number (-d)\n"},
      {"recovery with a file but no device",
       {"-U", "-t", "RECOVER", "-s", "USB", "-f", "BIRD"},
       "Add serial number or remove the bird filename to use a default recovery image.\n"
       "Could not get Device Identifier\n"
       "  cause: USB: i.MX boot ROM: no recovery loader to send: a bird file needs the device's "
       "serial number (-d)\n"},
      // Nothing in the store and no server to download the default recovery image from.
      {"no recovery image",
       {"-N", "-s", "USB"},
       "Got no response from chip\n"
       "  cause: USB: i.MX boot ROM: no recovery loader to send: No recovery image stored for "
       "DEADDEAD\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    LoaderComesUpAs(kNoDevice);
    std::vector<std::string> arguments = {"-u", kNoServer};
    for (const std::string& argument : c.arguments)
      arguments.push_back(argument == "BIRD" ? birdFile_ : argument);
    ProcessResult r = updater_.Run(arguments);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(rom_->core().commands().empty());  // the chip was never touched
  }
}

// The recovery loader comes from the image the device last downloaded, whichever build the
// firmware comes from.
TEST_F(ImxRecoveryCommand, TheRecoveryLoaderComesFromTheDevicesLatestDownload) {
  StoreImage(kSerial, 4321);
  options_.loaderImage->back() ^= 0xFF;  // another recovery loader, in the latest download
  StoreImage(kSerial, 5000);
  LoaderComesUpAs(kNoDevice);
  ProcessResult r = updater_.Run(
      {"-U", "-t", "RECOVER", "-s", "USB", "-d", "40F5849A", "-b", "4321", "-u", kNoServer});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Recovering firmware with build: 4321\n"), std::string::npos) << r.out;
  ExpectLoaderStarted();
  ASSERT_NE(chip_->loader(), nullptr);
  EXPECT_EQ(virtualmodule::LoaderAccess(chip_->loader()->core()).flash(0, options_.imageSize),
            birdwriter::FirmwareImage(options_));
  EXPECT_TRUE(Rebooted(chip_->loader()));
}

// Once the boot ROM has started the recovery loader, the loader may never show up, refuse the
// firmware, or drop off the bus in the middle of it: each ends the run by itself with status 1
// and a reason, and the loader is never told to reboot into what it holds.
TEST_F(ImxRecoveryCommand, AFailureAfterTheLoaderStartedEndsTheRun) {
  using Faults = virtualmodule::LoaderFaults;
  Faults refuses;
  refuses.prepareStatus = 13;
  Faults dropsOff;
  dropsOff.dropAfterData = 2;
  dropsOff.transfer = Faults::Transfer::FirmwarePieces;
  const struct {
    const char* name;
    std::optional<Faults> loader;  // none: it never shows up
    const char* message;
  } cases[] = {
      {"never shows up", std::nullopt, "Could not get Device Identifier\n"},
      {"refuses the firmware", refuses, "Failed to transfer firmware\n"},
      {"drops off in the firmware", dropsOff, "Failed to transfer firmware\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.loader) {
      LoaderComesUpAs(kNoDevice, *c.loader);
    } else {
      LoaderNeverShowsUp();
    }
    updater_.SetTimeoutSeconds(60);
    ProcessResult r = updater_.Run(
        {"-U", "-t", "RECOVER", "-s", "USB", "-d", "40F5849A", "-f", birdFile_, "-u", kNoServer});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    ExpectLoaderStarted();
    EXPECT_EQ(chip_->loader() != nullptr, c.loader.has_value());
    if (chip_->loader() != nullptr) { EXPECT_FALSE(Rebooted(chip_->loader())); }
  }
}

// SIGTERM while the run waits for the started loader to show up, SIGINT while the firmware goes
// into it: the run ends at once with the signal's status and says so on a fresh line, the
// loader is never told to reboot, and the store holds what it held.
TEST_F(ImxRecoveryCommand, AnInterruptedRecoveryLeavesTheStoreAsItWas) {
  const struct {
    const char* name;
    bool loaderShowsUp;
    int signal;
    const char* message;
  } cases[] = {
      {"waiting for the loader", false, SIGTERM, "Interrupted (SIGTERM)\n"},
      {"sending the firmware", true, SIGINT, "Interrupted (SIGINT)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Large enough that the firmware lasts far longer than a signal takes to arrive.
    options_.imageSize = 256 * 1024;
    StoreImage(kSerial, 4321);
    const Snapshot before = Snap(updater_.UpdaterDirectory());
    if (c.loaderShowsUp) {
      LoaderComesUpAs(kNoDevice);
    } else {
      LoaderNeverShowsUp();
    }
    bool reached = false;
    updater_.SetTerminal(true);
    updater_.SetWhileRunning([&](pid_t child) {
      reached = eventually(
          [&] {
            if (!c.loaderShowsUp) return chip_->jump().has_value();
            UsbVirtualModule* loader = chip_->loader();
            if (loader == nullptr) return false;
            const Bytes sent = virtualmodule::LoaderAccess(loader->core()).subCommands();
            return std::find(sent.begin(), sent.end(), virtualmodule::loaderRequest::data) !=
                   sent.end();
          },
          std::chrono::milliseconds(30000));
      kill(child, c.signal);
    });
    ProcessResult r = updater_.Run(
        {"-U", "-t", "RECOVER", "-s", "USB", "-d", "40F5849A", "-b", "4321", "-u", kNoServer});
    updater_.SetWhileRunning(nullptr);
    EXPECT_TRUE(reached);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 128 + c.signal) << r.out << r.err;
    EXPECT_EQ(r.err, c.message);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n') << r.out;
    if (chip_->loader() != nullptr) { EXPECT_FALSE(Rebooted(chip_->loader())); }
    EXPECT_EQ(Snap(updater_.UpdaterDirectory()), before);
  }
}

TEST_F(ImxRecoveryCommand, ALoaderThatNeverShowsUpIsGivenUpInTime) {
  // A ROM in closed security mode refuses to start an unsigned loader.
  imxsdprom::RomSettings closed;
  closed.habStatus = imxsdprom::kHabClosed;
  rom_->core().setSettings(closed);
  LoaderComesUpAs(kNoDevice);
  updater_.SetTimeoutSeconds(60);
  ProcessResult r = updater_.Run(
      {"-U", "-t", "RECOVER", "-s", "USB", "-d", "40F5849A", "-f", birdFile_, "-u", kNoServer});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_FALSE(r.timedOut);
  EXPECT_NE(r.err.find("Could not get Device Identifier\n  cause: USB: i.MX boot ROM: it took the "
                       "recovery loader, but the loader did not show up on USB\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(chip_->jump());
  EXPECT_EQ(chip_->loader(), nullptr);
}

}  // namespace
