#include "NetworkScan.h"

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
  for (unsigned address = kFirstAddress; address <= kLastAddress; address += 2)
    addresses.push_back(static_cast<uint8_t>(address));
  // An address that does not answer, or answers with an error, has no module to list.
  router.getLink()->readUEIEach(addresses, SystemClass::COMMAND, SystemClass::systemSerialNumber, 0,
                                window, [&found](uint8_t address, aErr err, uint32_t value) {
                                  return err != aErrNone || found(address, value);
                                });
}
