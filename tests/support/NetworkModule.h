#pragma once

#include <string>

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
