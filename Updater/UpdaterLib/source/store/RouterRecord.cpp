#include "RouterRecord.h"

#include <cerrno>
#include <cstdlib>

#include "Updater.h"
#include "UpdaterStore.h"
#include "UpdaterStoreLock.h"
#include "aSerialNumber.h"

namespace router_record {

const char* const kKey = "ROUTER_SERIAL";

uint32_t Recorded(const UpdaterStoreItem& device) {
  // Settings files can be edited by hand: anything but a whole serial number records nothing.
  const char* text = device.Settings()[kKey];
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = strtoul(text, &end, 16);
  if (*end != '\0' || errno != 0 || value > UINT32_MAX) return 0;
  return static_cast<uint32_t>(value);
}

void Set(UpdaterStoreItem& device, uint32_t routerSerialNumber) {
  device.Settings().Add(kKey, aSerialNumber_Text(routerSerialNumber).text);
}

Failure Remember(const std::string& updaterDirectory, uint32_t serialNumber,
                 uint32_t routerSerialNumber) {
  const std::string device = aSerialNumber_Text(serialNumber).text;
  // Another run may be writing the same settings; its record would be lost under this one.
  UpdaterStoreLock lock(updaterDirectory, serialNumber);
  if (lock.Busy())
    return Failure(aErrBusy, "another run of the updater is using the device").Within(device);
  try {
    UpdaterStoreItem item = UpdaterStore(updaterDirectory).AddDevice(serialNumber);
    Set(item, routerSerialNumber);
    if (!item.Settings().IsChanged()) return Failure();
    int error = 0;
    if (!item.Settings().Save(nullptr, &error))
      return (error != 0 ? Failure::FromErrno(error) : Failure(aErrIO, "not written"))
          .Within(item.Settings().FileName());
  } catch (const FailureError& failed) { return failed.Cause(); }
  return Failure();
}

}  // namespace router_record

void Updater::Record_Routers(const std::vector<DeviceInfo>& devices) {
  for (const DeviceInfo& info : devices) {
    // A module on a link of its own names itself (or nothing) as its router.
    if (info.routerSerialNumber == 0 || info.routerSerialNumber == info.serialNumber) continue;
    const Failure failed =
        router_record::Remember(updaterDirectory, info.serialNumber, info.routerSerialNumber);
    if (!failed.Failed()) continue;
    display.message(UpdaterDisplayInterface::ERROR,
                    "Could not record the router of module [%08X] in the store", info.serialNumber);
    ShowCause(display, failed);
  }
}
