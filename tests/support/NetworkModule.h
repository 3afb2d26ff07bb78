#pragma once

#include <cstdint>
#include <string>

#include "BirdWriter.h"
#include "DeviceModel.h"
#include "DiscoveryResponder.h"
#include "ModuleCore.h"
#include "TcpServer.h"

// This end of the private network tests/wrappers/run-in-netns.sh gives a *_netns test.
constexpr const char kPrivateNetworkAddress[] = "10.77.0.1";

// A virtual module on the private network: found by discovery on this end's interface and
// reached over TCP at a free port of the given address. Members end in reverse order, so the
// module leaves the network before its core goes.
//
//   NetworkModule module(device);                  // at 10.77.0.1
//   virtualmodule::LoaderAccess(module.core).setFaults(faults);
struct NetworkModule {
  explicit NetworkModule(const virtualmodule::DeviceModel& device,
                         const std::string& address = kPrivateNetworkAddress)
      : core(device),
        server(core, address, 0),
        responder(core, kPrivateNetworkAddress, address, server.port()) {}

  virtualmodule::ModuleCore core;
  virtualmodule::TcpServer server;
  virtualmodule::DiscoveryResponder responder;
};

// A module of a virtual module network: a router, or a module behind one at its address.
inline virtualmodule::DeviceModel NetworkDevice(uint32_t serial, uint8_t model, uint8_t address,
                                                virtualmodule::FirmwareVersion version,
                                                uint32_t build) {
  virtualmodule::DeviceModel device;
  device.serialNumber = serial;
  device.model = model;
  device.moduleAddress = address;
  device.version = version;
  device.build = build;
  return device;
}

// An image that makes a module of such a network report build 4321, version 2.3.17.
inline birdwriter::FirmwareOptions NetworkFirmware(uint32_t serial, const char* model,
                                                   uint32_t imageSize = 700,
                                                   uint32_t loaderSize = 100) {
  birdwriter::FirmwareOptions options;
  options.model = model;
  options.serial = serial;
  options.build = 4321;
  options.version = "2.3.17";
  options.marker = true;
  options.imageSize = imageSize;
  options.loaderSize = loaderSize;
  return options;
}
