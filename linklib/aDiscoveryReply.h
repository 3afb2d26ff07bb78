#ifndef aDISCOVERYREPLY_H
#define aDISCOVERYREPLY_H

// What modules answer to discovery, read into specifiers. These bytes come from whatever
// sits on the network or the bus, so any length and any content must be taken safely.

#include <stddef.h>
#include <stdint.h>

#include "aDiscovery.h"

// A TCP/IP discovery reply: byte 1 the module address, bytes 2-3 the TCP port and 4-7 the
// serial number (both little-endian), byte 12 the model. Longer replies are read up to that
// size; a short one leaves the fields it lacks zero, and the model 255.
#define aDISCOVERY_REPLY_SIZE 16
linkSpec aDiscoveryReply_ToSpec(const uint8_t* reply, size_t length, uint32_t sourceAddress);

// A USB module's serial-number string: exactly 8 hexadecimal digits, nothing after them
// counted (the text need not be terminated). False for anything else, leaving *serialNumber.
bool aDiscoveryReply_ParseSerial(const unsigned char* text, int length, uint32_t* serialNumber);

#endif
