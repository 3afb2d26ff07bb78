#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Updater.h"
#include "UpdaterDisplayInterface.h"

// What the printers of every output form share: a module's IPv4 address (network order) as
// a.b.c.d, and the server's builds (build text to version text) in the order they are listed.
std::string _ip_address_text(uint32_t ipAddress);
std::vector<std::pair<std::string, std::string>> _builds_in_version_order(
    const std::map<std::string, std::string>& builds);

// Report printers for the results of the commands; all print at INFO level.
void _display_app_version(UpdaterDisplayInterface& display);
void _display_zp_version(UpdaterDisplayInterface& display);
void _display_copyright(UpdaterDisplayInterface& display);
void _display_fingerprint(UpdaterDisplayInterface& display, const Fingerprint& fingerprint);
// builds maps build-number text to version text; printed in version order.
void _display_builds(UpdaterDisplayInterface& display,
                     const std::map<std::string, std::string>& builds, uint32_t serialNumber);
void _display_device_list(UpdaterDisplayInterface& display, const std::vector<DeviceInfo>& devices,
                          uint32_t transport);
