#include <string.h>
#include <time.h>

#include "aPacketFifoWait.h"
#include "unix_link_private.h"
#include "unix_pacer.h"

// The wire spacing modules rely on between two packets from the host.
#define aLINK_SEND_PAUSE_MS 1
// The send thread sleeps on its queue; a stop wakes it, so this bound only keeps a
// single wait from being endless.
#define aLINK_SEND_IDLE_MS 60000

// Address, length and payload as they travel; answers the number of bytes.
static uint32_t sSerialForm(const aPacket* packet, uint8_t serial[aPACKET_MAX_SIZE]) {
  const uint8_t length = packet->length <= aPACKET_MAX_DATA ? packet->length : aPACKET_MAX_DATA;
  serial[0] = packet->address;
  serial[1] = length;
  memcpy(serial + 2, packet->data, length);
  return 2u + length;
}

aErr aLinkSend_WritePacket(aStream* stream, const aPacket* packet) {
  uint8_t serial[aPACKET_MAX_SIZE];
  const uint32_t size = sSerialForm(packet, serial);
  return aStream_Write(stream, serial, size);
}

aErr aLinkSend_Queue(aLink* link, const aPacket* packet) {
  return aPacketFifo_Put(link->outbound, packet);
}

// The pause is counted from the end of the write, on a clock of its own, so that the work
// done after the write (the log, freeing the packet) falls inside it instead of adding to it.
static struct timespec sPauseEnd(void) {
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_nsec += aLINK_SEND_PAUSE_MS * 1000000L;
  if (end.tv_nsec >= 1000000000L) {
    end.tv_sec += 1;
    end.tv_nsec -= 1000000000L;
  }
  return end;
}

static bool sRunning(const void* link) { return static_cast<const aLink*>(link)->running; }

void* aLinkSend_Thread(void* argument) {
  aLink* link = static_cast<aLink*>(argument);
  aLinkWorkers_EnterThread(link, "link-send");
  aPacer pacer;
  aPacer_Init(&pacer);
  while (link->running) {
    aPacket* packet = aPacketFifo_AwaitFirstWhile(link->outbound, drainAll, nullptr,
                                                  aLINK_SEND_IDLE_MS, sRunning, link);
    if (packet != nullptr) {
      // A packet the stream refused leaves its caller waiting for an answer that cannot come;
      // the change of status ends that wait at once.
      if (aLinkSend_WritePacket(link->stream, packet) != aErrNone && link->running) {
        aLinkWorkers_SetStatus(link, aLinkStreamError);
      }
      const struct timespec pauseEnd = sPauseEnd();
      aLinkLog_Packet(link, aLINK_LOG_SENT, packet);
      aPacket_Destroy(&packet);
      aPacer_WaitUntil(&pacer, &pauseEnd);
    }
  }
  return nullptr;
}
