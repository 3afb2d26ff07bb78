#pragma once

#include <string>

namespace bench {

// Moves this process (and every child it starts later) into a network namespace of its own:
// loopback up and a veth pair 10.77.0.1 / 10.77.0.2 with a multicast route, so that module
// discovery finds the virtual modules and nothing leaves the machine. Call it before any
// thread starts. False, with the reason, where no namespace can be made (not root).
bool enterPrivateNetwork(std::string* reason);

// The address the virtual modules listen and answer discovery on.
constexpr const char* kModuleAddress = "10.77.0.1";

// 10.77.0.(3 + index) on this end of the private network, for one more module of its own
// (the host keys its links by address); made when missing.
std::string extraModuleAddress(int index);

}  // namespace bench
