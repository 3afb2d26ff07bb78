#pragma once

#include <cstdint>
#include <vector>

#include "StoredDevice.h"
#include "Updater.h"
#include "UpdaterDisplayInterface.h"

// Printers of what the store holds (-I); all print at INFO level. Every text that comes from
// the store is shown with its control bytes as '?': anyone who can write the store wrote it.

// The device's directory, its builds, its last download and transfer, the dates and the
// history. The device must have been found.
void _display_stored_device(UpdaterDisplayInterface& display, uint32_t serialNumber,
                            const StoredDevice& device);

// After a device list: for each device (stored[i] belongs to devices[i]) the newest build the
// store holds for it and how that stands against the build the module runs.
void _display_stored_builds(UpdaterDisplayInterface& display,
                            const std::vector<DeviceInfo>& devices,
                            const std::vector<StoredDevice>& stored);
