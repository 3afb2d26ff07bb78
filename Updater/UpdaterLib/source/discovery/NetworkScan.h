#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Module.h"
#include "Updater.h"

// How many addresses of a router's module network a scan asks at once. How many requests a
// real router holds while it waits for its modules is not known; it takes each request from
// the wire as it comes, and the scan sends them no faster than any other conversation (one
// per wire spacing, once the link's send thread has taken the one before). Every empty address
// costs one reply time-out, so this sets how long a sparse network takes: 64, half of the 126
// addresses, makes two time-outs of it instead of 126, and keeps the window well away from
// asking the whole network at once. The scan is correct for any window, 1 included.
constexpr size_t kNetworkScanWindow = 64;

// Asks every address of the router's module network (2 to 252, even) for the serial number of
// its module, with up to `window` addresses waiting for their answers at once. The router must
// be routing to this host. found(address, serialNumber) runs for each module that answers, in
// the order the answers come (not the order of the addresses); false ends the scan there.
void _scan_module_network(Halvik::Zepric::Module& router, size_t window,
                          const std::function<bool(uint8_t address, uint32_t serialNumber)>& found);

// The address of the module with this serial number on the router's module network, found by
// a scan that stops at its answer; 0 when no module answers with it or the router won't route
// to this host. The router routes to this host only while it is scanned.
uint8_t _find_module_address(Halvik::Zepric::Module& router, uint32_t serialNumber);

// Updater::Discover_ZPNetwork_Devices, scanning with a window of the caller's choice: the
// updater always scans with kNetworkScanWindow, tests with others. The router is discovered in
// this run's turn at discovery in the store at storePath.
std::vector<DeviceInfo> _discover_network_devices(uint32_t routerSerialNumber, uint32_t transport,
                                                  size_t window, const std::string& storePath);
