/*
 * Finds modules for the updater, either directly on each searched transport or behind a router on
 * its module network. Each transport is enumerated while this run holds that transport's discovery
 * turn in the store; the turn is taken and released per transport. Every module found is then
 * connected and asked for its build number, firmware version and addresses. A failure is stored in
 * that module's DeviceInfo error and does not end the discovery. After a direct discovery, the
 * access hints explain USB modules that could not be opened.
 */
#include <algorithm>
#include <map>
#include <memory>

#include "AccessHints.h"
#include "DiscoveryTurn.h"
#include "Log.h"
#include "Module.h"
#include "ModuleQueries.h"
#include "NetworkScan.h"
#include "SystemClass.h"
#include "Updater.h"
#include "aDefs.h"
#include "aTransport.h"
#include "aUEI.h"
#include "aVersion.h"

using Halvik::Zepric::Module;
using Halvik::Zepric::SystemClass;

namespace {
constexpr uint8_t kCmdQuery = 0x49;
constexpr uint8_t kQueryBuild = 0xFF;
constexpr uint8_t kBuildReplyLength = 6;

// The search state for _discover_link_type: type stays 0 until a module with serialNumber is
// enumerated, then holds the transport it was seen on.
struct LinkSearch {
  uint32_t serialNumber;
  uint32_t type;
};

// Keeps every module it is handed, as a DeviceInfo built from its spec.
bool _discovered_device(const linkSpec* spec, bool* taken, void* reference) {
  static_cast<std::vector<DeviceInfo>*>(reference)->emplace_back(*spec);
  *taken = true;
  return true;
}

bool _discovered_link(const linkSpec* spec, bool* taken, void* reference) {
  LinkSearch* search = static_cast<LinkSearch*>(reference);
  *taken = true;
  // Other modules are passed over. Returning false at the match ends the enumeration, and the
  // nonzero type then ends the transport loop in _discover_link_type.
  if (spec->serialNumber != search->serialNumber) return true;
  Log::log(DEBUG_Network, "NETWORK: Found device [%08X] via link type [%d]\n", spec->serialNumber,
           static_cast<int>(spec->type));
  search->type = spec->type;
  return false;
}

// Modules on USB that were seen but could not be opened, and those that could not even be
// seen for want of permission.
void _hint_usb_access(const std::vector<DeviceInfo>& devices,
                      const std::vector<linkType>& transports) {
  // Hints are given only when USB was among the searched transports. UnopenableUsbModules runs
  // even when the list is empty.
  if (std::find(transports.begin(), transports.end(), USB) == transports.end()) return;
  for (const DeviceInfo& info : devices)
    if (info.type == USB && info.error != aErrNone) access_hints::UsbModule(info.serialNumber);
  access_hints::UnopenableUsbModules();
}

// Transports in search order, each searched only while the module has not been found.
uint32_t _discover_link_type(uint32_t serialNumber, const std::string& storePath) {
  LinkSearch search{serialNumber, 0};
  const aTransport* transport = nullptr;
  // The loop stops at the first transport that saw the module, or after the last one; 0 comes back
  // when none saw it. Each turn is released at the end of its own iteration.
  for (size_t i = 0; search.type == 0 && (transport = aTransport_At(i)) != nullptr; ++i) {
    const std::unique_ptr<StoreTurn> turn = discovery_turn::Take(storePath, transport->type);
    aDiscovery_EnumerateModules(transport->type, _discovered_link, &search);
  }
  return search.type;
}

// The one transport named, or every transport in search order for 0.
std::vector<linkType> _searched_transports(uint32_t transport) {
  if (transport != 0) return {static_cast<linkType>(transport)};
  std::vector<linkType> all;
  for (size_t i = 0; aTransport_At(i) != nullptr; ++i) all.push_back(aTransport_At(i)->type);
  return all;
}
}  // namespace

aErr _read_build_number(Module& module, uint32_t& build) {
  Halvik::Zepric::Link* link = module.getLink();
  const uint8_t request = kQueryBuild;
  aErr err = link->sendPacket(module.getModuleAddress(), kCmdQuery, 1, &request);
  if (err != aErrNone) return err;
  // receivePacket waits for a reply that starts with these two bytes. length enters as the
  // pattern's size; the check below reads it as the reply's size.
  const uint8_t pattern[] = {kCmdQuery, kQueryBuild};
  uint8_t length = sizeof pattern;
  uint8_t reply[aPACKET_MAX_DATA];
  err = link->receivePacket(module.getModuleAddress(), pattern, &length, reply);
  if (err != aErrNone) return err;
  // A valid reply is 6 bytes: the 2 pattern bytes, then the 4-byte build number read from reply +
  // 2.
  if (length != kBuildReplyLength) return aErrPacket;
  build = aUEI_RetrieveInt(reply + 2);
  return aErrNone;
}

uint32_t _get_build_number(Module& module) {
  uint32_t build = 0;
  // A failed read and a module reporting build 0 both come back as 0 here.
  return _read_build_number(module, build) == aErrNone ? build : 0;
}

aErr _get_version(Module& module, DeviceInfo& info) {
  SystemClass system;
  system.init(&module, 0);
  uint32_t packed = 0;
  aErr err = system.getVersion(&packed);
  // Fields are filled in order and the first error returns at once. A failing getModule therefore
  // leaves the version filled but both addresses as they were.
  if (err != aErrNone) return err;
  info.major = static_cast<uint8_t>(aVersion_ParseMajor(packed));
  info.minor = static_cast<uint8_t>(aVersion_ParseMinor(packed));
  info.patch = aVersion_ParsePatch(packed);
  uint8_t address = 0;
  err = system.getModule(&address);
  if (err != aErrNone) return err;
  info.moduleAddress = address;
  err = system.getRouter(&address);
  if (err != aErrNone) return err;
  info.routerAddress = address;
  return aErrNone;
}

std::vector<DeviceInfo> Updater::Discover_Devices(uint32_t transport) {
  std::vector<DeviceInfo> devices;
  const std::vector<linkType> transports = _searched_transports(transport);
  for (linkType type : transports) {
    const std::unique_ptr<StoreTurn> turn = discovery_turn::Take(updaterDirectory, type);
    aDiscovery_EnumerateModules(type, _discovered_device, &devices);
  }

  // Each module is connected only long enough to be asked. On a connection failure the error is
  // recorded and the module stays in the list without build or version.
  for (DeviceInfo& info : devices) {
    info.modelName = aDefs_GetModelName(info.model);
    Module module(2, 0);
    aErr err = module.connectFromSpec(info);
    if (err != aErrNone) {
      info.error = err;
      continue;
    }
    // A failed build read does not reach info.error, which comes from the version read alone.
    info.buildNumber = _get_build_number(module);
    info.error = _get_version(module, info);
    module.disconnect();
  }
  _hint_usb_access(devices, transports);
  return devices;
}

std::vector<DeviceInfo> Updater::Discover_ZPNetwork_Devices(uint32_t routerSerialNumber,
                                                            uint32_t transport) {
  return _discover_network_devices(routerSerialNumber, transport, kNetworkScanWindow,
                                   updaterDirectory);
}

std::vector<DeviceInfo> _discover_network_devices(uint32_t routerSerialNumber, uint32_t transport,
                                                  size_t window, const std::string& storePath) {
  std::vector<DeviceInfo> devices;
  if (transport == 0) transport = _discover_link_type(routerSerialNumber, storePath);
  std::unique_ptr<StoreTurn> turn = discovery_turn::Take(storePath, transport);
  std::unique_ptr<linkSpec, aErr (*)(linkSpec*)> spec(
      aDiscovery_FindModule(static_cast<linkType>(transport), routerSerialNumber),
      [](linkSpec* found) { return aLinkSpec_Destroy(&found); });
  // The scan of the router's module network sends no discovery request.
  turn.reset();
  // A router seen on no transport gives an empty list.
  if (!spec) return devices;

  Module router(2, 0);
  router.connectFromSpec(*spec);
  SystemClass routerSystem;
  routerSystem.init(&router, 0);
  // Without routing to this host the module network can't be scanned, so the list stays empty.
  if (routerSystem.routeToMe(1) != aErrNone) return devices;

  std::map<uint8_t, uint32_t> found;  // serial number by address, listed in address order
  // The callback always returns true, so the scan covers the whole network. The map then lists the
  // answers by address, not in the order they came.
  _scan_module_network(router, window, [&found](uint8_t address, uint32_t serialNumber) {
    found[address] = serialNumber;
    return true;
  });
  for (const auto& [address, serialNumber] : found) {
    Module target(address, 0);
    target.connectThroughLinkModule(router);
    SystemClass system;
    system.init(&target, 0);

    DeviceInfo info;
    info.type = static_cast<linkType>(transport);
    info.serialNumber = serialNumber;
    info.ipAddress = spec->ipAddress;
    info.port = spec->port;
    info.routerAddress = router.getModuleAddress();
    info.routerSerialNumber = routerSerialNumber;
    info.moduleAddress = address;  // until the module reports its own
    info.buildNumber = _get_build_number(target);
    // A successful version read replaces moduleAddress and routerAddress with what the module
    // itself reports.
    info.error = _get_version(target, info);
    uint8_t model = 0;
    // The model is asked even after a failed version read. If the model query fails, its error
    // replaces the version's.
    aErr err = system.getModel(&model);
    if (err != aErrNone) {
      info.error = err;
    } else {
      info.model = model;
      info.modelName = aDefs_GetModelName(model);
    }
    devices.push_back(info);
  }
  routerSystem.routeToMe(0);
  router.disconnect();
  return devices;
}
