#include "unix_link_protocol.h"

#include <new>

#define aLINK_HEARTBEAT_LENGTH 2
#define aLINK_HEARTBEAT_COMMAND 0
#define aLINK_HEARTBEAT_STEP 2

static const uint8_t sSyncRequest[aLINK_SYNC_REQUEST_SIZE] = {
    aLINK_ADDRESS_QUERY, 0, aLINK_ADDRESS_QUERY, 0, aLINK_ADDRESS_QUERY, 0,
    aLINK_ADDRESS_QUERY, 0, aLINK_ADDRESS_QUERY, 0, aLINK_ADDRESS_QUERY, 0};

enum syncState {
  syncInStep = 0,
  syncWaiting = 1,
  syncExpectX = 2,
  syncExpectFirstZero = 3,
  syncExpectXAgain = 4,
  syncExpectSecondZero = 5
};

struct aLinkProtocol {
  aLinkProtocolSink sink;
  aPacket* assembling;
  int syncState;
  uint8_t syncByte;
  // Time of the last byte, or of the last request when none has come since.
  uint64_t lastActivity;
};

aLinkProtocol* aLinkProtocol_Create(const aLinkProtocolSink* sink) {
  if (sink == nullptr) { return nullptr; }
  aLinkProtocol* protocol = new (std::nothrow) aLinkProtocol{};
  if (protocol == nullptr) { return nullptr; }
  protocol->sink = *sink;
  protocol->assembling = aPacket_Create();
  if (protocol->assembling == nullptr) {
    delete protocol;
    return nullptr;
  }
  return protocol;
}

void aLinkProtocol_Destroy(aLinkProtocol** protocol) {
  if (protocol == nullptr || *protocol == nullptr) { return; }
  aPacket_Destroy(&(*protocol)->assembling);
  delete *protocol;
  *protocol = nullptr;
}

void aLinkProtocol_Reset(aLinkProtocol* protocol) {
  aPacket_Reset(protocol->assembling);
  protocol->syncState = syncInStep;
  protocol->syncByte = 0;
}

static void sStartSync(aLinkProtocol* protocol, uint64_t nowMs) {
  protocol->sink.status(aLinkSyncing, protocol->sink.reference);
  protocol->syncState = syncWaiting;
  aPacket_Reset(protocol->assembling);
  if (protocol->sink.requestSync(sSyncRequest, sizeof(sSyncRequest), protocol->sink.reference)) {
    protocol->syncState = syncExpectX;
  }
  protocol->lastActivity = nowMs;
}

// The host is in step again once the module has answered X 00 X 00 with one even, non-zero
// X. A byte out of place leaves the exchange waiting, and the next byte asks again.
static void sSyncByte(aLinkProtocol* protocol, uint8_t byte) {
  switch (protocol->syncState) {
    case syncExpectX:
      if (byte != 0 && (byte & 1) == 0) {
        protocol->syncByte = byte;
        protocol->syncState = syncExpectFirstZero;
      } else {
        protocol->syncState = syncWaiting;
      }
      break;
    case syncExpectFirstZero:
      protocol->syncState = byte == 0 ? syncExpectXAgain : syncWaiting;
      break;
    case syncExpectXAgain:
      protocol->syncState = byte == protocol->syncByte ? syncExpectSecondZero : syncWaiting;
      break;
    default:  // syncExpectSecondZero
      if (byte == 0) {
        protocol->syncState = syncInStep;
        protocol->sink.status(aLinkRunning, protocol->sink.reference);
      } else {
        protocol->syncState = syncWaiting;
      }
      break;
  }
}

static bool sIsHeartbeat(const aPacket* packet) {
  return packet->length == aLINK_HEARTBEAT_LENGTH && packet->data[0] == aLINK_HEARTBEAT_COMMAND;
}

static void sHandlePacket(aLinkProtocol* protocol) {
  aPacket* packet = protocol->assembling;
  const aLinkProtocolSink* sink = &protocol->sink;
  if (sink->offer(packet, sink->reference)) {
    // consumed by the user filter
  } else if (sIsHeartbeat(packet)) {
    const uint8_t payload[aLINK_HEARTBEAT_LENGTH] = {
        aLINK_HEARTBEAT_COMMAND, static_cast<uint8_t>(packet->data[1] + aLINK_HEARTBEAT_STEP)};
    aPacket* answer = aPacket_CreateWithData(packet->address, sizeof(payload), payload);
    if (answer != nullptr) {
      sink->answer(answer, sink->reference);
      aPacket_Destroy(&answer);
    }
  } else if (sink->deliver(packet, sink->reference) != aErrNone) {
    sink->status(aLinkError, sink->reference);
  }
  aPacket_Reset(packet);
}

// False when the byte started the synchronisation exchange (again).
static bool sReceiveByte(aLinkProtocol* protocol, uint8_t byte, uint64_t nowMs) {
  if (protocol->syncState == syncInStep) {
    if (aPacket_AddByte(protocol->assembling, byte) != aErrNone) {
      sStartSync(protocol, nowMs);
      return false;
    }
    if (aPacket_IsComplete(protocol->assembling)) { sHandlePacket(protocol); }
  } else if (protocol->syncState == syncWaiting) {
    sStartSync(protocol, nowMs);
    return false;
  } else {
    sSyncByte(protocol, byte);
  }
  return true;
}

// The bytes after one that started the exchange came in before the request went out, so
// none of them answers it: the rest of a reply the garbage broke, or answers to an earlier
// request. Fed to the exchange they could keep it out of step with the module's answers
// for ever (a request per byte, each drawing six more answers), so they are dropped.
void aLinkProtocol_Receive(aLinkProtocol* protocol, const uint8_t* bytes, size_t length,
                           uint64_t nowMs) {
  for (size_t i = 0; i < length; i++) {
    protocol->lastActivity = nowMs;
    if (!sReceiveByte(protocol, bytes[i], nowMs)) { return; }
  }
}

uint64_t aLinkProtocol_StallDeadline(const aLinkProtocol* protocol) {
  const bool waiting = protocol->syncState != syncInStep || protocol->assembling->received > 0;
  return waiting ? protocol->lastActivity + aLINK_STALL_MS + 1 : UINT64_MAX;
}

void aLinkProtocol_Tick(aLinkProtocol* protocol, uint64_t nowMs) {
  if (nowMs >= aLinkProtocol_StallDeadline(protocol)) { sStartSync(protocol, nowMs); }
}
