/*
 * Scans a router's module network for the serial numbers of its modules, and uses that scan to
 * find one module's address by its serial number. A scan needs the router routing to this host, so
 * _find_module_address switches routing on before it and off afterwards.
 */
#include "NetworkScan.h"

#include "Log.h"
#include "SystemClass.h"

using Halvik::Zepric::Module;
using Halvik::Zepric::SystemClass;

namespace {
constexpr uint8_t kFirstAddress = 2;
constexpr uint8_t kLastAddress = 252;
}  // namespace

void _scan_module_network(
    Module& router, size_t window,
    const std::function<bool(uint8_t address, uint32_t serialNumber)>& found) {
  std::vector<uint8_t> addresses;
  // Only even addresses are asked: 2, 4, up to 252, which is 126 addresses.
  for (unsigned address = kFirstAddress; address <= kLastAddress; address += 2)
    addresses.push_back(static_cast<uint8_t>(address));
  // An address that does not answer, or answers with an error, has no module to list.
  router.getLink()->readUEIEach(addresses, SystemClass::COMMAND, SystemClass::systemSerialNumber, 0,
                                window, [&found](uint8_t address, aErr err, uint32_t value) {
                                  // An error keeps the scan going; for a real answer, found's
                                  // result decides whether the scan continues.
                                  return err != aErrNone || found(address, value);
                                });
}

uint8_t _find_module_address(Module& router, uint32_t serialNumber) {
  SystemClass routerSystem;
  routerSystem.init(&router, 0);
  const aErr routed = routerSystem.routeToMe(1);
  if (routed != aErrNone) {
    Log::log(DEBUG_Network, "NETWORK: router would not route to this host [%d, %s]\n", routed,
             aError_GetErrorText(routed));
    return 0;
  }
  uint8_t found = 0;
  _scan_module_network(router, kNetworkScanWindow,
                       [&found, serialNumber](uint8_t address, uint32_t answered) {
                         if (answered != serialNumber) return true;
                         found = address;
                         return false;
                       });
  // Routing is switched off whether or not the module answered. 0 is never a scanned address, so
  // it is free to mean not found.
  routerSystem.routeToMe(0);
  if (found != 0)
    Log::log(DEBUG_Network, "NETWORK: Found device [%08X] behind the router at [%02X]\n",
             serialNumber, found);
  return found;
}
