#ifndef aDISCOVERYRUN_H
#define aDISCOVERYRUN_H

// What one TCP/IP discovery run remembers to tell the answers to its own request from
// everything else that reaches the reply port: the local addresses its request went out
// from (a module sends its reply to the address the request came from) and the modules
// already found (a request sent from two addresses of one interface is answered twice).

#include <stdint.h>

#include "aDiscovery.h"

typedef struct aDiscoveryRun aDiscoveryRun;

// Null when out of memory.
aDiscoveryRun* aDiscoveryRun_Create(void);
void aDiscoveryRun_Destroy(aDiscoveryRun** run);

// A request went out from this address (network byte order). INADDR_ANY: the routing table
// chose it, so an answer may come to any address of this host.
bool aDiscoveryRun_RequestSentFrom(aDiscoveryRun* run, uint32_t address);

// True when a datagram sent to that local address can answer the run's request.
bool aDiscoveryRun_IsAnswerTo(const aDiscoveryRun* run, uint32_t destination);

// True the first time a module (serial number at that IP address) is seen in this run; the
// first reply's addresses are the ones kept.
bool aDiscoveryRun_IsNewModule(aDiscoveryRun* run, const linkSpec* spec);

#endif
