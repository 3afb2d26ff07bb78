// Takes arbitrary bytes as what modules answer to discovery: the whole input as one TCP/IP
// reply datagram of any length, and as a USB serial-number string descriptor read into an
// exactly sized buffer (so that reading past its end shows). Checks the specifier holds only
// what the reply can carry.
#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "aDiscoveryReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const linkSpec spec = aDiscoveryReply_ToSpec(data, size, 0x0100007F);
  if (spec.type != TCPIP || spec.moduleAddress > 0xFF || spec.port > 0xFFFF || spec.model > 0xFF ||
      spec.routerSerialNumber != spec.serialNumber || spec.ipAddress != 0x0100007F)
    abort();
  if (size <= 12 && spec.model != 0xFF) abort();

  const std::vector<unsigned char> text(data, data + size);
  uint32_t serialNumber = 0x5A5A5A5A;
  const bool parsed =
      aDiscoveryReply_ParseSerial(text.data(), static_cast<int>(text.size()), &serialNumber);
  if (parsed != (size == 8 && std::all_of(text.begin(), text.end(), isxdigit))) abort();
  if (!parsed && serialNumber != 0x5A5A5A5A) abort();
  return 0;
}
