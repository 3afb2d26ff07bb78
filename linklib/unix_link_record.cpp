/*
 * Builds and frees the link record. New sets up what lasts as long as the record: the stop
 * eventfd, the recursive filter mutex and the protocol engine. Init gives it fresh queues and a
 * stream for each start, and ReleaseQueuesAndStream undoes Init. Free releases the long-lived
 * parts and the packet log.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <new>

#include "unix_link_private.h"

aLink* aLinkRecord_New(aLinkID id) {
  aLink* link = new (std::nothrow) aLink{};
  if (link == nullptr) { return nullptr; }
  link->id = id;
  link->stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // A filter may install another filter from inside its own call.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  const bool locked = pthread_mutex_init(&link->filterMutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  // The protocol is created only when the mutex and the eventfd succeeded. A null protocol stands
  // for any failure, and the cleanup undoes only the steps that succeeded.
  link->protocol = locked && link->stopFd >= 0 ? aLinkReceive_CreateProtocol(link) : nullptr;
  if (link->protocol == nullptr) {
    if (locked) { pthread_mutex_destroy(&link->filterMutex); }
    if (link->stopFd >= 0) { close(link->stopFd); }
    delete link;
    return nullptr;
  }
  return link;
}

void aLinkRecord_Init(aLink* link, aStream* stream) {
  link->running = false;
  link->status = stream != nullptr ? aLinkStopped : aLinkNoStream;
  link->receiveStarted = false;
  link->sendStarted = false;
  link->stream = stream;
  link->inbound = aPacketFifo_Create();
  link->outbound = aPacketFifo_Create();
  // Without this reset, a partial packet from the previous stream would be completed by the new
  // stream's bytes.
  aLinkProtocol_Reset(link->protocol);
}

aErr aLinkRecord_ReleaseQueuesAndStream(aLink* link) {
  // The atomics are set to 0 before destroying, so a concurrent caller loads no queue instead of a
  // freed one.
  aPacketFifoID inbound = link->inbound.exchange(0);
  aPacketFifoID outbound = link->outbound.exchange(0);
  if (inbound != 0) { aPacketFifo_Destroy(&inbound); }
  aErr result = aErrNone;
  if (outbound != 0) { result = aPacketFifo_Destroy(&outbound); }
  if (link->stream != nullptr) { aStream_Destroy(&link->stream); }
  return result;
}

void aLinkRecord_Free(aLink** record) {
  aLink* link = *record;
  *record = nullptr;
  aPacketLog* log = link->log.load();
  if (log != nullptr) { aPacketLog_Destroy(&log); }
  if (link->logMutex != nullptr) { aMutex_Destroy(&link->logMutex); }
  aLinkProtocol_Destroy(&link->protocol);
  pthread_mutex_destroy(&link->filterMutex);
  close(link->stopFd);
  delete link;
}
