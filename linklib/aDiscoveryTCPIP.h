#ifndef aDISCOVERYTCPIP_H
#define aDISCOVERYTCPIP_H

#include "aDiscovery.h"

// Asks the modules on every IPv4 network of this computer to answer, handing each to the
// callback with the same contract as aDiscovery_EnumerateModules; answers how many it took.
uint8_t aDiscovery_EnumerateTCPIP(aDiscoveryModuleFoundProc callback, void* ref);

#endif
