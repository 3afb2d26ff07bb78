#ifndef aTRANSPORT_H
#define aTRANSPORT_H

// Transports: the ways a link reaches a module, one record each with its operations. Everything
// that depends on the transport asks its record rather than testing the type, so a transport is
// added by adding its record.

#include <stddef.h>
#include <stdint.h>

#include "aDiscovery.h"
#include "aLink.h"
#include "aStream.h"

typedef struct aTransport {
  linkType type;
  // As reports print it.
  const char* name;
  // Names the transport in a command: any word that begins with it.
  const char* keyword;
  // Its modules are reached at an IPv4 address and port (a specifier's ipAddress and port).
  bool addressed;
  // Its link starts even when the stream cannot be opened and then reports aLinkStreamError,
  // which is how a caller learns that the module is unreachable.
  bool startsWithoutStream;
  // Creates or shares the link to the module a specifier describes; 0 when none can be made.
  aLinkID (*createLink)(const linkSpec* spec);
  // Opens a stream to the device (and port) a link was created for.
  aErr (*openStream)(uint32_t device, uint32_t port, aStream** stream);
  // Searches the transport as aDiscovery_EnumerateModules does.
  uint8_t (*enumerate)(aDiscoveryModuleFoundProc callback, void* ref);
} aTransport;

// The record of that link type; null for any other value.
const aTransport* aTransport_Get(uint32_t type);

// The transports in the order a search that does not name one tries them; null past the last.
const aTransport* aTransport_At(size_t index);

// The transport whose keyword begins the word; null when none does.
const aTransport* aTransport_Parse(const char* word);

#endif
