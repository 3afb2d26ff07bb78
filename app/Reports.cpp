#include "Reports.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "UpdaterText.h"
#include "aDefs.h"
#include "aTransport.h"
#include "aVersion.h"

namespace {

constexpr auto INFO = UpdaterDisplayInterface::INFO;

const char kApplication[] = "Updater";
const char kApplicationVersion[] = "Version: 1.1 Jan 21 2023";
const char kCopyright[] = "Copyright (c) Halvik Inc.";

const char* _transport_name(uint32_t type) {
  // Types that aTransport_Get does not know print as "Unknown".
  const aTransport* transport = aTransport_Get(type);
  return transport != nullptr ? transport->name : "Unknown";
}

// A list of no one transport (a router's, when its transport was not named) may hold addresses.
bool _lists_addresses(uint32_t type) {
  // Unknown types count as addressed, so the table heading shows the IP column whenever the type
  // can't be told.
  const aTransport* transport = aTransport_Get(type);
  return transport == nullptr || transport->addressed;
}

void _display_device(UpdaterDisplayInterface& display, const DeviceInfo& device) {
  const char* modelName = aDefs_GetModelName(device.model);
  const aTransport* transport = aTransport_Get(device.type);
  // The row shape is chosen per device. An addressed transport shows the IP address even when
  // error is set, since that test comes first; otherwise an error replaces model and version with
  // a hint about another connection.
  if (transport != nullptr && transport->addressed) {
    display.message(INFO, "    %08X  %02X       %02X      %-12s %3d.%d.%d (%u) [%s]",
                    device.serialNumber, device.moduleAddress, device.routerAddress, modelName,
                    device.major, device.minor, device.patch, device.buildNumber,
                    _ip_address_text(device.ipAddress).c_str());
  } else if (device.error != aErrNone) {
    display.message(INFO, "    %08X  [Error (%d): Is someone else connected to this device?]",
                    device.serialNumber, static_cast<int>(device.error));
  } else {
    display.message(INFO, "    %08X  %02X       %02X      %-12s %3d.%d.%d (%u)",
                    device.serialNumber, device.moduleAddress, device.routerAddress, modelName,
                    device.major, device.minor, device.patch, device.buildNumber);
  }
}

}  // namespace

std::string _ip_address_text(uint32_t ipAddress) {
  // The address is kept in network order, so its bytes in memory read a.b.c.d.
  const auto* octet = reinterpret_cast<const uint8_t*>(&ipAddress);
  char address[16];
  snprintf(address, sizeof address, "%d.%d.%d.%d", octet[0], octet[1], octet[2], octet[3]);
  return address;
}

std::vector<std::pair<std::string, std::string>> _builds_in_version_order(
    const std::map<std::string, std::string>& builds) {
  // Starts in map order (build text ascending), which the stable sort keeps among equal versions.
  // Versions compare as plain strings, so {"100":"1.3","200":"1.2","300":"1.2"} lists 200, 300,
  // 100.
  std::vector<std::pair<std::string, std::string>> ordered(builds.begin(), builds.end());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  return ordered;
}

void _display_app_version(UpdaterDisplayInterface& display) {
  display.message(INFO, "%s (%s)", kApplication, kApplicationVersion);
}

void _display_zp_version(UpdaterDisplayInterface& display) {
  display.message(INFO, "[Zepric Release: %d.%d.%d]", aVersion_GetMajor(), aVersion_GetMinor(),
                  aVersion_GetPatch());
}

void _display_copyright(UpdaterDisplayInterface& display) {
  display.message(INFO, "(%s)", kCopyright);
}

void _display_fingerprint(UpdaterDisplayInterface& display, const Fingerprint& fingerprint) {
  display.message(INFO, "[ %08X %08X %08X %08X ]", fingerprint.word[0], fingerprint.word[1],
                  fingerprint.word[2], fingerprint.word[3]);
}

void _display_builds(UpdaterDisplayInterface& display,
                     const std::map<std::string, std::string>& builds, uint32_t serialNumber) {
  if (builds.empty()) {
    display.message(INFO, "No builds found for device [%08X]", serialNumber);
    return;
  }
  display.message(INFO, "Build List for device [%08X]:\n", serialNumber);
  // %-15.15s pads to 15 characters and cuts longer text, keeping the columns aligned.
  display.message(INFO, "%-15.15s\t%-15.15s", "Build", "Version");
  // Build and version texts come from the server: a control byte in them (an escape sequence,
  // a carriage return) could rewrite what the terminal shows.
  for (const auto& [build, version] : _builds_in_version_order(builds)) {
    display.message(INFO, "%-15.15s	%-15.15s", updater_text::Printable(build).c_str(),
                    updater_text::Printable(version).c_str());
  }
}

void _display_device_list(UpdaterDisplayInterface& display, const std::vector<DeviceInfo>& devices,
                          uint32_t transport) {
  display.message(INFO, "Discovered Devices: (%s)", _transport_name(transport));
  if (devices.empty()) {
    display.message(INFO, "    No devices found.");
    return;
  }
  if (_lists_addresses(transport)) {
    display.message(INFO,
                    "    Device    Module   Router  Model          Firmware Version (Build)   "
                    "[IP address]");
  } else {
    display.message(INFO, "    Device    Module   Router  Model          Firmware Version (Build)");
  }
  // Each row picks its own form from its own device.type, which need not be the transport named in
  // the heading.
  for (const DeviceInfo& device : devices) _display_device(display, device);
}
