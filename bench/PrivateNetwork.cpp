/*
 * Builds the benchmark's isolated network with unshare and the ip command run through the shell,
 * and adds one address per extra module.
 */
#include "PrivateNetwork.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace bench {

bool enterPrivateNetwork(std::string* reason) {
  if (unshare(CLONE_NEWNET) != 0) {
    *reason = std::string("no network namespace of its own: ") + std::strerror(errno) +
              " (run it as root)";
    return false;
  }
  // The commands are joined with &&, so the shell stops at the first one that fails and returns a
  // nonzero status.
  const int status = std::system(
      "ip link set lo up && ip link add v0 type veth peer name v1 && "
      "ip addr add 10.77.0.1/24 dev v0 && ip addr add 10.77.0.2/24 dev v1 && "
      "ip link set v0 up && ip link set v1 up && ip route add 224.0.0.0/4 dev v0");
  if (status != 0) {
    *reason = "the private network could not be set up with ip(8)";
    return false;
  }
  return true;
}

std::string extraModuleAddress(int index) {
  const std::string address = "10.77.0." + std::to_string(3 + index);
  // "replace" does not fail when the address is already there; index 0 gives 10.77.0.3.
  if (std::system(("ip addr replace " + address + "/24 dev v0").c_str()) != 0)
    throw std::runtime_error("cannot add " + address + " to the private network");
  return address;
}

}  // namespace bench
