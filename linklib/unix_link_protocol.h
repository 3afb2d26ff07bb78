/*
 * The link's wire protocol as the receiving side runs it: packet framing, the
 * synchronisation exchange after garbage and the answers to module heartbeats. It does no
 * I/O and keeps no clock of its own: bytes and the time come in, and what follows from them
 * goes out through a sink, so it runs the same over every transport and under test.
 * Private to the link engine.
 */
#ifndef UNIX_LINK_PROTOCOL_H
#define UNIX_LINK_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#include "aLink.h"
#include "aPacket.h"

typedef struct aLinkProtocol aLinkProtocol;

/* The synchronisation request: six address queries in one write. */
#define aLINK_SYNC_REQUEST_SIZE 12
/* A partial packet or a synchronisation answer that stalls this long is taken as lost and
 * the module is asked again: otherwise the next packet's bytes would complete it into a
 * corrupt packet, or the link would wait in vain for an answer that never comes. */
#define aLINK_STALL_MS 100

/* Where the protocol's conclusions go. Every operation is called on the receiving thread. */
typedef struct aLinkProtocolSink {
  void* reference;
  /* A complete packet from the module, before anything else is done with it; true when
   * it was consumed there (by a user filter), so that it goes no further. */
  bool (*offer)(const aPacket* packet, void* reference);
  /* A packet for the callers; a failure puts the link in aLinkError. */
  aErr (*deliver)(const aPacket* packet, void* reference);
  /* A heartbeat answer to send to the module. */
  void (*answer)(const aPacket* answer, void* reference);
  /* Writes the synchronisation request to the module, letting go of what the module sent
   * before it; true when it was written. */
  bool (*requestSync)(const uint8_t* request, size_t length, void* reference);
  /* The link is now aLinkSyncing, aLinkRunning (in step again) or aLinkError. */
  void (*status)(aLinkStatus status, void* reference);
} aLinkProtocolSink;

/* In step with nothing assembled; null when out of memory. The sink is copied. */
aLinkProtocol* aLinkProtocol_Create(const aLinkProtocolSink* sink);
void aLinkProtocol_Destroy(aLinkProtocol** protocol);

/* Back in step with nothing assembled, as after a stop. */
void aLinkProtocol_Reset(aLinkProtocol* protocol);

/* Bytes that arrived at nowMs, in their order. */
void aLinkProtocol_Receive(aLinkProtocol* protocol, const uint8_t* bytes, size_t length,
                           uint64_t nowMs);

/* When a stall takes effect (see aLINK_STALL_MS) if no byte comes first; UINT64_MAX when
 * the protocol waits for nothing in particular. */
uint64_t aLinkProtocol_StallDeadline(const aLinkProtocol* protocol);

/* Time passing without bytes: once the stall deadline has passed the module is asked again. */
void aLinkProtocol_Tick(aLinkProtocol* protocol, uint64_t nowMs);

#endif /* UNIX_LINK_PROTOCOL_H */
