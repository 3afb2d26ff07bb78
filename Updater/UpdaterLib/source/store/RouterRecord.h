#pragma once

#include <cstdint>
#include <string>

#include "Failure.h"
#include "UpdaterStoreItem.h"

// The router a module was last found behind, kept in the device's settings so that an update
// that can't see the module directly knows where else to look. Only modules reached through
// another module have one.
namespace router_record {

// The settings key; its value is the router's serial number as the store names devices.
extern const char* const kKey;

// The router the settings record, 0 when none (or when the value is no serial number). Reading
// adds nothing to the settings.
uint32_t Recorded(const UpdaterStoreItem& device);
// Sets the record in memory; the caller saves the settings.
void Set(UpdaterStoreItem& device, uint32_t routerSerialNumber);
// Records the router in the device's store entry (made when missing) under the device's lock,
// writing the settings only when the record changes. Why not, when it could not.
Failure Remember(const std::string& updaterDirectory, uint32_t serialNumber,
                 uint32_t routerSerialNumber);

}  // namespace router_record
