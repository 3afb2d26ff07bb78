/*
 * Stages a network update. SetUp skips outside the private namespace and starts a module.
 * StartModule swaps in a fresh module carrying the given loader faults. The image helpers write
 * firmware either into the updater's home or into the device's store entry. Loader() dereferences
 * module_, so StartModule must have run first.
 */
#include "NetworkUpdateTest.h"
#include "WholeFile.h"

#include <cstdlib>

void NetworkUpdateTest::SetUp() {
  // Without UPDATER_NETNS the test is skipped before any module is made.
  if (getenv("UPDATER_NETNS") == nullptr)
    GTEST_SKIP() << "needs a private network namespace (run as root through ctest)";
  StartModule();
}

void NetworkUpdateTest::StartModule(const virtualmodule::LoaderFaults& faults) {
  // The old module is destroyed before the new one is built, so two modules never share the
  // network.
  module_.reset();
  virtualmodule::DeviceModel module;
  module.serialNumber = kSerial;
  module.model = 0x13;
  module.version = {2, 1, 7};
  module.build = 99528558;
  module_ = std::make_unique<NetworkModule>(module);
  // The faults go onto the new module's core after it is constructed.
  Loader().setFaults(faults);
}

virtualmodule::LoaderFaults NetworkUpdateTest::TypicalLoader() {
  virtualmodule::LoaderFaults faults;
  faults.loadReply = virtualmodule::LoaderFaults::LoadReply::AfterRestart;
  return faults;
}

birdwriter::FirmwareOptions NetworkUpdateTest::NewFirmware(uint32_t imageSize,
                                                           uint32_t loaderSize) {
  return NetworkFirmware(kSerial, "Tamsel", imageSize, loaderSize);
}

std::string NetworkUpdateTest::WriteImage(const birdwriter::FirmwareOptions& options,
                                          const std::string& name) {
  const std::string path = updater_.Home() + "/" + name;
  EXPECT_TRUE(birdwriter::WriteFirmwareFile(path, options));
  return path;
}

std::string NetworkUpdateTest::Settings() const { return ReadText(SettingsPath()); }

void NetworkUpdateTest::StoreImage(const birdwriter::FirmwareOptions& options,
                                   const std::string& settings) {
  const std::string device = DeviceDirectory();
  // A failed ASSERT here returns only from this helper; the calling test goes on running.
  ASSERT_EQ(system(("mkdir -p '" + device + "'").c_str()), 0);
  // The file is named after the build: NewFirmware's build 4321 gives DeviceDirectory() +
  // "/4321.bird".
  ASSERT_TRUE(birdwriter::WriteFirmwareFile(device + "/" + std::to_string(options.build) + ".bird",
                                            options));
  WriteText(device + "/.settings", settings);
}
