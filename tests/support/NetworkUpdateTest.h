#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "BirdWriter.h"
#include "LoaderAccess.h"
#include "NetworkModule.h"
#include "UpdaterProcess.h"

// The real updater, run on the private network, updating a virtual module reached over TCP/IP
// (no module answers on USB, so the update falls back to TCP/IP as it would on a bench). The
// module is 40F5849A, running build 99528558, version 2.1.7. Outside a private network every
// test of the fixture is skipped.
class NetworkUpdateTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kSerial = 0x40F5849A;
  static constexpr char kNoServer[] = "http://127.0.0.1:1/cgi/u";  // refused at once

  void SetUp() override;

  // A fresh module whose loader has these faults; the old one leaves the network first.
  void StartModule(const virtualmodule::LoaderFaults& faults = TypicalLoader());
  // A module restarts into its loader before it can answer LOAD, and the loader answers it
  // once the host is back on the link.
  static virtualmodule::LoaderFaults TypicalLoader();
  // An image for the module: a loader block, one firmware block of a few block sizes with a
  // ragged end, and the marker that makes the module report build 4321, version 2.3.17.
  static birdwriter::FirmwareOptions NewFirmware(uint32_t imageSize = 1000,
                                                 uint32_t loaderSize = 300);

  // Writes the image into the updater's home; its path.
  std::string WriteImage(const birdwriter::FirmwareOptions& options,
                         const std::string& name = "new.bird");
  // Writes the image into the device's store entry as BUILD.bird, the way a download leaves
  // it, with these settings.
  void StoreImage(const birdwriter::FirmwareOptions& options, const std::string& settings);
  // The module's directory in the updater's store, its settings file there, and what that
  // holds ("" when there is none).
  std::string DeviceDirectory() const { return updater_.UpdaterDirectory() + "/40F5849A"; }
  std::string SettingsPath() const { return DeviceDirectory() + "/.settings"; }
  std::string Settings() const;
  virtualmodule::LoaderAccess Loader() const { return virtualmodule::LoaderAccess(module_->core); }

  std::unique_ptr<NetworkModule> module_;
  UpdaterProcess updater_;
};
