/*
 * Table of the transports a link can run over, with lookups by position, by type code or by
 * leading keyword. Each entry binds a transport's link constructor, its stream opener and its
 * discovery enumerator. aTransport_At answers entries in table order until it runs past the end
 * and answers null.
 */
#include "aTransport.h"

#include <string.h>

#include "aDiscoveryTCPIP.h"
#include "aDiscoveryUSB.h"

static aLinkID sCreateUSBLink(const linkSpec* spec) { return aLink_CreateUSB(spec->serialNumber); }

// The second argument is the port, which a USB stream has no use for; the serial number alone
// picks the device.
static aErr sOpenUSBStream(uint32_t serialNumber, uint32_t, aStream** stream) {
  return aStream_CreateUSB(serialNumber, stream);
}

static aLinkID sCreateTCPIPLink(const linkSpec* spec) {
  return aLink_CreateTCPIP(spec->ipAddress, spec->port);
}

// The port is narrowed to 16 bits, so only its low bits survive: 65616 becomes 80.
static aErr sOpenTCPIPStream(uint32_t address, uint32_t port, aStream** stream) {
  return aStream_CreateSocket(address, (uint16_t)port, stream);
}

// USB first: TCP/IP is searched only for what USB does not see.
static const aTransport sTransports[] = {
    {USB, "USB", "USB", false, false, sCreateUSBLink, sOpenUSBStream, aDiscovery_EnumerateUSB},
    {TCPIP, "TCPIP", "TCP", true, true, sCreateTCPIPLink, sOpenTCPIPStream,
     aDiscovery_EnumerateTCPIP},
};

#define sTRANSPORT_COUNT (sizeof(sTransports) / sizeof(sTransports[0]))

const aTransport* aTransport_At(size_t index) {
  return index < sTRANSPORT_COUNT ? &sTransports[index] : NULL;
}

const aTransport* aTransport_Get(uint32_t type) {
  for (size_t i = 0; i < sTRANSPORT_COUNT; i++) {
    if (sTransports[i].type == type) return &sTransports[i];
  }
  return NULL;
}

const aTransport* aTransport_Parse(const char* word) {
  if (word == NULL) return NULL;
  for (size_t i = 0; i < sTRANSPORT_COUNT; i++) {
    const char* keyword = sTransports[i].keyword;
    // Only the keyword's own length is compared, so any word that begins with a keyword matches
    // it, trailing text included. The comparison is case-sensitive, and the first matching entry
    // in table order wins.
    if (strncmp(word, keyword, strlen(keyword)) == 0) return &sTransports[i];
  }
  return NULL;
}
