/*
 * Checks a bird file against a device, adding the device's stored model only when a serial number
 * is given.
 */
#include "StoredDevice.h"
#include "Updater.h"

ImageCheck Updater::Check_BirdFile(const std::string& birdFile, uint32_t serialNumber) {
  const std::string model =
      serialNumber != 0 ? stored_device::Read(updaterDirectory, serialNumber).Model() : "";
  return CheckBirdFile(birdFile, serialNumber, model);
}
