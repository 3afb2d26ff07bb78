#ifndef aDISCOVERYTURN_H
#define aDISCOVERYTURN_H

// Every module answers TCP/IP discovery on one UDP port of the host, and the kernel hands
// each answer to only one of the sockets bound there: programs that discover at the same
// moment take each other's answers, and one of them finds nothing. So discovery goes in turns,
// among every program of the network namespace (the port's scope) whoever runs it: another
// user's, another store's, or another thread of this one.

#include <stdint.h>

// Waits while another holds the turn, for at most longestMs, then takes it. Answers what to
// hand to aDiscoveryTurn_Give, or -1 when the turn could not be had (held by another all that
// time, or no socket to hold it with): discovery then goes on without it.
int aDiscoveryTurn_Take(uint64_t longestMs);

// Lets the next one have the turn; *turn becomes -1.
void aDiscoveryTurn_Give(int* turn);

#endif
