/*
 * What the parts of the link engine share: the link record, the table's lookups, the
 * workers' start and stop, and the packet log hook. Private to the link engine.
 */
#ifndef UNIX_LINK_PRIVATE_H
#define UNIX_LINK_PRIVATE_H

#include <pthread.h>

#include <atomic>

#include "aLink.h"
#include "aPacketDebug.h"
#include "unix_link_protocol.h"
#include "unix_mutex.h"

struct aLink {
  aLinkID id;
  // Written by the controlling thread and the receive thread, read by everyone.
  std::atomic<bool> running{false};
  std::atomic<int32_t> status{aLinkStopped};
  // Moves with every start and every end of a synchronisation exchange (aLink_GetSyncCount).
  std::atomic<uint32_t> syncCount{0};
  // Callers read these while a reset replaces the queues.
  std::atomic<aPacketFifoID> inbound{0};
  std::atomic<aPacketFifoID> outbound{0};
  // Used by the receive thread only, and reset by a stop once that thread has ended.
  aLinkProtocol* protocol;
  pthread_t receiveThread;
  pthread_t sendThread;
  bool receiveStarted;
  bool sendStarted;
  aStream* stream;
  // Readable while the link is told to stop; the receive thread sleeps on it and its stream.
  int stopFd;
  std::atomic<aPacketLog*> log{nullptr};
  int32_t logSize;
  aMutex* logMutex;
  // Held around every call of the user filter, so that once a new filter is
  // installed the old one (and its reference) is no longer in use.
  pthread_mutex_t filterMutex;
  aPacketFilter filter;
  const void* filterReference;
};

/* ---- table (unix_link_table.cpp) ---- */

/* The running link by identifier, held against teardown until aLinkTable_Release. */
aLink* aLinkTable_Hold(aLinkID id);
void aLinkTable_Release(aLinkID id);

/* ---- record (unix_link_record.cpp) ---- */

/* A stopped link without queues or stream; null when out of resources. */
aLink* aLinkRecord_New(aLinkID id);
/* Fresh queues and worker state around a (possibly missing) stream. The packet log and the
 * user filter belong to the link, not to one stream, so they stay. */
void aLinkRecord_Init(aLink* link, aStream* stream);
/* Answers the result of releasing the outbound queue. */
aErr aLinkRecord_ReleaseQueuesAndStream(aLink* link);
/* Frees what the record still owns and the record itself; the link must be stopped. */
void aLinkRecord_Free(aLink** link);

/* ---- workers (unix_link_workers.cpp) ---- */

aErr aLinkWorkers_Start(aLink* link);
/* Stops both workers and writes what is still queued, then the stop packet, last of all. */
aErr aLinkWorkers_Stop(aLink* link);
/* True on the link's own receive or send thread, which can neither reset nor tear it down. */
bool aLinkWorkers_IsOwnThread(const aLink* link);
/* Marks the calling thread as one of the link's workers, under a name of at most 15 chars. */
void aLinkWorkers_EnterThread(const aLink* link, const char* name);
/* Sets the status and counts synchronisation; waits at link level look at it again. */
void aLinkWorkers_SetStatus(aLink* link, aLinkStatus status);
/* Sleeps up to ms milliseconds; a stop of the link ends the sleep at once. */
void aLinkWorkers_Pause(aLink* link, uint32_t ms);

/* ---- the two workers (unix_link_receive.cpp, unix_link_send.cpp) ---- */

void* aLinkReceive_Thread(void* link);
/* The protocol engine that feeds the link's queues and writes its synchronisation requests. */
aLinkProtocol* aLinkReceive_CreateProtocol(aLink* link);
void* aLinkSend_Thread(void* link);
/* The packet's serial form in one write. */
aErr aLinkSend_WritePacket(aStream* stream, const aPacket* packet);
/* Queues a packet for the send thread. */
aErr aLinkSend_Queue(aLink* link, const aPacket* packet);

/* ---- packet log (unix_link_log.cpp) ---- */

/* Appends the packet's serial form when the link has an enabled log. */
void aLinkLog_Packet(aLink* link, uint8_t direction, const aPacket* packet);

#endif /* UNIX_LINK_PRIVATE_H */
