#include <errno.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "aPacketFifoWait.h"
#include "aStreamWait.h"
#include "unix_link_private.h"

#define aLINK_CONTROL_START 1
#define aLINK_CONTROL_STOP 0

// The link whose worker runs on this thread, if any. A worker cannot join
// itself, so it may neither reset nor tear down its own link.
static thread_local const aLink* sWorkerOf = nullptr;

void aLinkWorkers_EnterThread(const aLink* link, const char* name) {
  sWorkerOf = link;
  // Named, so that the link's threads can be told apart in ps, top and /proc.
  pthread_setname_np(pthread_self(), name);
  // The workers' sleeps are the wire's timing (the pause after each packet, the wait before a
  // synchronisation request): the kernel's default leeway of 50 us would add 5 % to the pause.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

bool aLinkWorkers_IsOwnThread(const aLink* link) { return link != nullptr && sWorkerOf == link; }

void aLinkWorkers_SetStatus(aLink* link, aLinkStatus status) {
  const int32_t previous = link->status.exchange(status);
  if (status == aLinkSyncing || (previous == aLinkSyncing && status == aLinkRunning)) {
    link->syncCount++;
  }
  // A caller waiting for an answer gives up once the link is out of step or stopping; one
  // waiting for the link to get back in step goes on once it is.
  aPacketFifo_WakeWaiters(link->inbound);
}

void aLinkWorkers_Pause(aLink* link, uint32_t ms) {
  aStream_PollReadable(-1, link->stopFd, static_cast<int32_t>(ms));
}

static void sSignalStop(aLink* link) {
  const uint64_t one = 1;
  while (write(link->stopFd, &one, sizeof(one)) < 0 && errno == EINTR) {}
}

static void sClearStop(aLink* link) {
  uint64_t count;
  while (read(link->stopFd, &count, sizeof(count)) > 0) {}
}

static aErr sQueueControl(aLink* link, uint8_t code) {
  aPacket* packet = aPacket_CreateWithData(aLINK_CONTROL_ADDRESS, 1, &code);
  if (packet == nullptr) { return aErrMemory; }
  const aErr result = aLinkSend_Queue(link, packet);
  aPacket_Destroy(&packet);
  return result;
}

aErr aLinkWorkers_Start(aLink* link) {
  if (link->running) { return aErrNone; }
  sClearStop(link);
  link->running = true;
  aLinkWorkers_SetStatus(link, aLinkStarting);
  link->receiveStarted =
      pthread_create(&link->receiveThread, nullptr, aLinkReceive_Thread, link) == 0;
  if (!link->receiveStarted) { return aErrResource; }
  link->sendStarted = pthread_create(&link->sendThread, nullptr, aLinkSend_Thread, link) == 0;
  if (!link->sendStarted) { return aErrResource; }
  return sQueueControl(link, aLINK_CONTROL_START);
}

aErr aLinkWorkers_Stop(aLink* link) {
  if (link == nullptr) { return aErrParam; }
  const int32_t status = link->status;
  if (status == aLinkStopping || status == aLinkStopped) { return aErrNone; }
  aLinkWorkers_SetStatus(link, aLinkStopping);
  link->running = false;
  // Both workers sleep until something happens: the receive thread on its stream and the
  // stop, the send thread on its queue, which looks at the running flag when woken.
  sSignalStop(link);
  aPacketFifo_WakeWaiters(link->outbound);
  aErr result = aErrNone;
  if (link->receiveStarted && pthread_join(link->receiveThread, nullptr) != 0) {
    result = aErrUnknown;
  }
  if (link->sendStarted && pthread_join(link->sendThread, nullptr) != 0) { result = aErrUnknown; }
  link->receiveStarted = false;
  link->sendStarted = false;

  // With both workers gone this thread is the stream's only writer: what callers
  // queued goes out first and the stop packet is the very last thing written.
  aPacket* packet;
  while ((packet = aPacketFifo_Get(link->outbound)) != nullptr) {
    aLinkSend_WritePacket(link->stream, packet);
    aPacket_Destroy(&packet);
  }
  const uint8_t stopPacket[3] = {aLINK_CONTROL_ADDRESS, 1, aLINK_CONTROL_STOP};
  aStream_Write(link->stream, stopPacket, sizeof(stopPacket));

  aLinkProtocol_Reset(link->protocol);
  link->status = aLinkStopped;
  return result;
}
