#include "aStreamWait.h"
#include "aTime.h"
#include "unix_link_private.h"

#define aLINK_STREAM_ERROR_PAUSE_MS 100
#define aLINK_SYNC_PAUSE_MS 2
// A module that never stops sending still gets its synchronisation request.
#define aLINK_SYNC_DROP_LIMIT 4096
// With nothing pending the thread sleeps on its stream until input or the stop. It still
// looks round this often, in case a reconnection on the sending side has swapped the
// descriptor it sleeps on.
#define aLINK_RECEIVE_RECHECK_MS 500
// Bytes handed to the protocol at a time; the running flag is looked at between batches, so
// that a stop is not held up by a module that sends without pause.
#define aLINK_RECEIVE_BATCH 64

/* ---- what the protocol concludes, applied to the link ---- */

static bool sOffer(const aPacket* packet, void* reference) {
  aLink* link = static_cast<aLink*>(reference);
  aLinkLog_Packet(link, aLINK_LOG_RECEIVED, packet);
  pthread_mutex_lock(&link->filterMutex);
  const bool consumed = link->filter != nullptr && link->filter(packet, link->filterReference);
  pthread_mutex_unlock(&link->filterMutex);
  return consumed;
}

static aErr sDeliver(const aPacket* packet, void* reference) {
  return aPacketFifo_Put(static_cast<aLink*>(reference)->inbound, packet);
}

static void sAnswer(const aPacket* answer, void* reference) {
  aLinkSend_Queue(static_cast<aLink*>(reference), answer);
}

// Written from this thread itself, not through the outbound queue. The pause lets the rest of
// what the module was sending arrive; it came before the request, so it answers nothing and
// is let go (the protocol drops what it had read of it). A stop cuts the pause short but not
// the request: a module that sent garbage stays out of step until it is asked, and the stop
// waits for this thread, so the request still goes out before the stop packet.
static bool sRequestSync(const uint8_t* request, size_t length, void* reference) {
  aLink* link = static_cast<aLink*>(reference);
  aLinkWorkers_Pause(link, aLINK_SYNC_PAUSE_MS);
  uint8_t byte;
  int dropped = 0;
  while (dropped < aLINK_SYNC_DROP_LIMIT && aStream_Read(link->stream, &byte, 1) == aErrNone) {
    dropped++;
  }
  return aStream_Write(link->stream, request, length) == aErrNone;
}

static void sStatus(aLinkStatus status, void* reference) {
  aLinkWorkers_SetStatus(static_cast<aLink*>(reference), status);
}

aLinkProtocol* aLinkReceive_CreateProtocol(aLink* link) {
  const aLinkProtocolSink sink = {link, sOffer, sDeliver, sAnswer, sRequestSync, sStatus};
  return aLinkProtocol_Create(&sink);
}

/* ---- the thread ---- */

// How long to sleep on the stream: until the protocol's stall deadline if it waits for the
// rest of something, else until the next look round.
static int32_t sWaitLimit(const aLink* link) {
  const uint64_t deadline = aLinkProtocol_StallDeadline(link->protocol);
  const uint64_t now = aTime_GetMSTicks();
  if (deadline == UINT64_MAX) { return aLINK_RECEIVE_RECHECK_MS; }
  if (deadline <= now) { return 0; }
  const uint64_t left = deadline - now;
  return left < aLINK_RECEIVE_RECHECK_MS ? static_cast<int32_t>(left) : aLINK_RECEIVE_RECHECK_MS;
}

// Takes everything that has arrived through the protocol. A read error leaves the link in
// aLinkStreamError and pauses before the next attempt.
static void sDrain(aLink* link) {
  uint8_t bytes[aLINK_RECEIVE_BATCH];
  for (;;) {
    size_t got = 0;
    aErr read = aErrNone;
    while (got < sizeof(bytes) && (read = aStream_Read(link->stream, &bytes[got], 1)) == aErrNone) {
      got++;
    }
    aLinkProtocol_Receive(link->protocol, bytes, got, aTime_GetMSTicks());
    if (read == aErrNotReady || !link->running) { return; }
    if (read != aErrNone) {
      aLinkWorkers_SetStatus(link, aLinkStreamError);
      aLinkWorkers_Pause(link, aLINK_STREAM_ERROR_PAUSE_MS);
      return;
    }
  }
}

void* aLinkReceive_Thread(void* argument) {
  aLink* link = static_cast<aLink*>(argument);
  aLinkWorkers_EnterThread(link, "link-receive");
  // A link started without a stream must not look usable, not even briefly.
  aLinkWorkers_SetStatus(link, link->stream != nullptr ? aLinkRunning : aLinkStreamError);
  while (link->running) {
    const aErr waited = aStream_AwaitReadable(link->stream, link->stopFd, sWaitLimit(link));
    if (waited == aErrCancel) { continue; }
    if (waited == aErrTimeout) {
      aLinkProtocol_Tick(link->protocol, aTime_GetMSTicks());
      continue;
    }
    sDrain(link);
  }
  return nullptr;
}
