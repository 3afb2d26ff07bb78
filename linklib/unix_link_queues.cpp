#include "aPacketFifoWait.h"
#include "unix_link_private.h"

// Callers' side of the link: the outbound queue and the inbound answers.

aLinkStatus aLink_GetStatus(aLinkID id) {
  aLink* link = aLinkTable_Hold(id);
  if (link == nullptr) { return aLinkNoStream; }
  const aLinkStatus status = static_cast<aLinkStatus>(link->status.load());
  aLinkTable_Release(id);
  return status;
}

aErr aLink_PutPacket(aLinkID id, const aPacket* packet) {
  aLink* link = aLinkTable_Hold(id);
  if (link == nullptr) { return aErrParam; }
  aErr result;
  if (!aVALIDPACKET(packet) || packet->length > aPACKET_MAX_DATA) {
    // Over-long packets could not be framed by any module.
    result = aErrParam;
  } else if (link->status == aLinkStreamError) {
    // A stream that failed stays failed until a reset; queueing would only
    // make the caller wait for an answer that cannot come.
    result = aErrConnection;
  } else {
    result = aLinkSend_Queue(link, packet);
  }
  aLinkTable_Release(id);
  return result;
}

uint32_t aLink_GetOutboundCount(aLinkID id) {
  aLink* link = aLinkTable_Hold(id);
  if (link == nullptr) { return 0; }
  const uint32_t count = aPacketFifo_GetLength(link->outbound);
  aLinkTable_Release(id);
  return count;
}

// One inbound read on a held link.
template <typename Read>
static aPacket* sReadInbound(aLinkID id, Read read) {
  aLink* link = aLinkTable_Hold(id);
  if (link == nullptr) { return nullptr; }
  aPacket* packet = read(link);
  aLinkTable_Release(id);
  return packet;
}

aPacket* aLink_GetPacket(aLinkID id) {
  return sReadInbound(id, [](aLink* link) { return aPacketFifo_Get(link->inbound); });
}

aPacket* aLink_AwaitPacket(aLinkID id, uint32_t msTimeout) {
  return sReadInbound(id, [&](aLink* link) { return aPacketFifo_Await(link->inbound, msTimeout); });
}

aPacket* aLink_GetFirst(aLinkID id, aPacketFilter filter, const void* reference) {
  return sReadInbound(
      id, [&](aLink* link) { return aPacketFifo_GetFirst(link->inbound, filter, reference); });
}

static bool sInStep(const void* context) {
  const aLink* link = static_cast<const aLink*>(context);
  return link->running && link->status == aLinkRunning;
}

aPacket* aLink_AwaitFirst(aLinkID id, aPacketFilter filter, const void* reference,
                          uint32_t msTimeout) {
  if (filter == nullptr) { return nullptr; }
  // Every change of status away from running wakes the wait, which then ends.
  return sReadInbound(id, [&](aLink* link) -> aPacket* {
    if (!sInStep(link)) { return nullptr; }
    return aPacketFifo_AwaitFirstWhile(link->inbound, filter, reference, msTimeout, sInStep, link);
  });
}

static bool sNoPacket(const aPacket*, const void*) { return false; }

static bool sSettling(const void* context) {
  const aLink* link = static_cast<const aLink*>(context);
  const int32_t status = link->status;
  return link->running && (status == aLinkStarting || status == aLinkSyncing);
}

aLinkStatus aLink_AwaitRunning(aLinkID id, uint32_t msTimeout) {
  aLink* link = aLinkTable_Hold(id);
  if (link == nullptr) { return aLinkNoStream; }
  // Every change of status wakes the inbound queue's waiters, so waiting there for no
  // packet at all is a wait for the status to move on.
  if (sSettling(link)) {
    aPacketFifo_AwaitFirstWhile(link->inbound, sNoPacket, nullptr, msTimeout, sSettling, link);
  }
  const aLinkStatus status = static_cast<aLinkStatus>(link->status.load());
  aLinkTable_Release(id);
  return status;
}

uint32_t aLink_GetSyncCount(aLinkID id) {
  aLink* link = aLinkTable_Hold(id);
  if (link == nullptr) { return 0; }
  const uint32_t count = link->syncCount;
  aLinkTable_Release(id);
  return count;
}

uint32_t aLink_DrainPackets(aLinkID id, aPacketFilter filter, const void* reference) {
  aLink* link = aLinkTable_Hold(id);
  if (link == nullptr) { return 0; }
  const uint32_t removed = aPacketFifo_DrainPackets(link->inbound, filter, reference);
  aLinkTable_Release(id);
  return removed;
}

aErr aLink_InstallUserPacketFilter(aLinkID id, aPacketFilter filter, const void* reference) {
  aLink* link = aLinkTable_Hold(id);
  if (link == nullptr) { return aErrParam; }
  pthread_mutex_lock(&link->filterMutex);
  link->filter = filter;
  link->filterReference = filter != nullptr ? reference : nullptr;
  pthread_mutex_unlock(&link->filterMutex);
  aLinkTable_Release(id);
  return aErrNone;
}
