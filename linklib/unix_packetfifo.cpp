#include "aPacketFifo.h"
#include "aPacketFifoWait.h"
#include "aRegistry.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <new>

#define aFIFOCHECK 0xFEED
#define aVALIDFIFO(f) ((f) != nullptr && (f)->check == aFIFOCHECK)

typedef struct fifoNode {
  aPacket* packet;
  struct fifoNode* next;
} fifoNode;

typedef struct packetFifo {
  fifoNode* head;
  fifoNode* tail;
  // -1 once the queue is closed by destroy.
  int64_t count;
  pthread_cond_t condition;
  pthread_mutex_t mutex;
  // Read by lookups while a destroy may clear it.
  std::atomic<uint16_t> check;
} packetFifo;

// Callers hold a queue from their lookup to their release; destroy frees it only once the
// last of them has left, so a woken waiter never touches freed memory.
static aRegistry sFifos = aREGISTRY_INITIALIZER;

bool drainAll(const aPacket*, const void*) { return true; }

// Deadlines run on the monotonic clock so that a change of the wall clock can
// neither cut a wait short nor stretch it.
static struct timespec sDeadline(uint32_t msTimeout) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += msTimeout / 1000;
  deadline.tv_nsec += static_cast<long>(msTimeout % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

static bool sPassed(const struct timespec* deadline) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline->tv_sec ||
         (now.tv_sec == deadline->tv_sec && now.tv_nsec >= deadline->tv_nsec);
}

static packetFifo* sAcquire(aPacketFifoID id) {
  packetFifo* fifo = static_cast<packetFifo*>(aRegistry_Hold(&sFifos, id));
  if (fifo != nullptr && !aVALIDFIFO(fifo)) {
    aRegistry_Release(&sFifos, id);
    return nullptr;
  }
  return fifo;
}

static void sRelease(aPacketFifoID id) { aRegistry_Release(&sFifos, id); }

// Unlinks and frees every node the filter selects; the caller holds the mutex.
static uint32_t sDrainLocked(packetFifo* fifo, aPacketFilter filter, const void* reference) {
  uint32_t removed = 0;
  fifoNode* kept = nullptr;
  fifoNode* node = fifo->head;
  while (node != nullptr) {
    fifoNode* next = node->next;
    if (filter(node->packet, reference)) {
      if (kept == nullptr) {
        fifo->head = next;
      } else {
        kept->next = next;
      }
      if (fifo->tail == node) { fifo->tail = kept; }
      aPacket_Destroy(&node->packet);
      free(node);
      fifo->count--;
      removed++;
    } else {
      kept = node;
    }
    node = next;
  }
  return removed;
}

// Unlinks the oldest node the filter selects; the caller holds the mutex.
static fifoNode* sTakeLocked(packetFifo* fifo, aPacketFilter filter, const void* reference) {
  fifoNode* previous = nullptr;
  for (fifoNode* node = fifo->head; node != nullptr; previous = node, node = node->next) {
    if (filter(node->packet, reference)) {
      if (previous == nullptr) {
        fifo->head = node->next;
      } else {
        previous->next = node->next;
      }
      if (fifo->tail == node) { fifo->tail = previous; }
      fifo->count--;
      return node;
    }
  }
  return nullptr;
}

// The one read path: takes the oldest selected packet, waiting up to the
// time-out for puts while the caller's condition holds. Every put wakes all
// waiters, so a waiter whose filter passes over the queued packets sleeps until
// something new arrives instead of spinning over the same packets.
static aPacket* sTake(aPacketFifoID id, aPacketFilter filter, const void* reference,
                      uint32_t msTimeout, aPacketFifoWaitCondition condition, const void* context) {
  if (filter == nullptr) { return nullptr; }
  packetFifo* fifo = sAcquire(id);
  if (fifo == nullptr) { return nullptr; }
  const struct timespec deadline = sDeadline(msTimeout);
  fifoNode* node = nullptr;
  pthread_mutex_lock(&fifo->mutex);
  while (fifo->count >= 0) {
    node = sTakeLocked(fifo, filter, reference);
    if (node != nullptr || msTimeout == 0 || sPassed(&deadline) ||
        (condition != nullptr && !condition(context))) {
      break;
    }
    if (pthread_cond_timedwait(&fifo->condition, &fifo->mutex, &deadline) == ETIMEDOUT) {
      // One last look: a put may have landed together with the time-out.
      if (fifo->count >= 0) { node = sTakeLocked(fifo, filter, reference); }
      break;
    }
  }
  pthread_mutex_unlock(&fifo->mutex);
  sRelease(id);

  aPacket* packet = nullptr;
  if (node != nullptr) {
    packet = node->packet;
    free(node);
  }
  return packet;
}

aPacketFifoID aPacketFifo_Create(void) {
  packetFifo* fifo = new (std::nothrow) packetFifo{};
  pthread_condattr_t attributes;
  bool made = fifo != nullptr && pthread_condattr_init(&attributes) == 0;
  if (made) {
    made = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
           pthread_cond_init(&fifo->condition, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
  }
  if (made && pthread_mutex_init(&fifo->mutex, nullptr) != 0) {
    pthread_cond_destroy(&fifo->condition);
    made = false;
  }
  if (!made) {
    delete fifo;
    return 0;
  }
  fifo->check = aFIFOCHECK;
  const aPacketFifoID id = aRegistry_Add(&sFifos, fifo);
  if (id == 0) {
    fifo->check = 0;
    pthread_cond_destroy(&fifo->condition);
    pthread_mutex_destroy(&fifo->mutex);
    delete fifo;
  }
  return id;
}

aErr aPacketFifo_Destroy(aPacketFifoID* id) {
  if (id == nullptr) { return aErrParam; }
  packetFifo* fifo = static_cast<packetFifo*>(aRegistry_Withdraw(&sFifos, *id));
  if (fifo == nullptr) { return aErrNotFound; }
  // No new user can find the queue now; close it and wake the waiters, then wait until
  // every caller still inside has left.
  pthread_mutex_lock(&fifo->mutex);
  sDrainLocked(fifo, drainAll, nullptr);
  fifo->count = -1;
  fifo->check = 0;
  pthread_cond_broadcast(&fifo->condition);
  pthread_mutex_unlock(&fifo->mutex);
  aRegistry_AwaitUnheld(&sFifos, *id);
  pthread_cond_destroy(&fifo->condition);
  pthread_mutex_destroy(&fifo->mutex);
  delete fifo;
  *id = 0;
  return aErrNone;
}

uint32_t aPacketFifo_GetLength(aPacketFifoID id) {
  packetFifo* fifo = sAcquire(id);
  if (fifo == nullptr) { return 0; }
  pthread_mutex_lock(&fifo->mutex);
  const int64_t count = fifo->count;
  pthread_mutex_unlock(&fifo->mutex);
  sRelease(id);
  return count > 0 ? static_cast<uint32_t>(count) : 0;
}

aErr aPacketFifo_Put(aPacketFifoID id, const aPacket* packet) {
  if (!aVALIDPACKET(packet)) { return aErrParam; }
  packetFifo* fifo = sAcquire(id);
  if (fifo == nullptr) { return aErrParam; }
  fifoNode* node = static_cast<fifoNode*>(malloc(sizeof(fifoNode)));
  aPacket* copy = aPacket_Create();
  if (node == nullptr || copy == nullptr) {
    free(node);
    free(copy);
    sRelease(id);
    return aErrResource;
  }
  *copy = *packet;
  node->packet = copy;
  node->next = nullptr;

  aErr result = aErrNone;
  pthread_mutex_lock(&fifo->mutex);
  if (fifo->count < 0) {
    result = aErrCancel;
  } else {
    if (fifo->tail == nullptr) {
      fifo->head = node;
    } else {
      fifo->tail->next = node;
    }
    fifo->tail = node;
    node = nullptr;
    fifo->count++;
    // A reader that nobody serves must not make the queue grow without bound.
    if (fifo->count > aPACKETFIFO_CAPACITY) { sDrainLocked(fifo, drainAll, nullptr); }
    pthread_cond_broadcast(&fifo->condition);
  }
  pthread_mutex_unlock(&fifo->mutex);
  sRelease(id);
  if (node != nullptr) {
    aPacket_Destroy(&node->packet);
    free(node);
  }
  return result;
}

aPacket* aPacketFifo_Get(aPacketFifoID id) {
  return sTake(id, drainAll, nullptr, 0, nullptr, nullptr);
}

aPacket* aPacketFifo_Await(aPacketFifoID id, uint32_t msTimeout) {
  return sTake(id, drainAll, nullptr, msTimeout, nullptr, nullptr);
}

aPacket* aPacketFifo_GetFirst(aPacketFifoID id, aPacketFilter filter, const void* reference) {
  return sTake(id, filter, reference, 0, nullptr, nullptr);
}

aPacket* aPacketFifo_AwaitFirst(aPacketFifoID id, aPacketFilter filter, const void* reference,
                                uint32_t msTimeout) {
  return sTake(id, filter, reference, msTimeout, nullptr, nullptr);
}

aPacket* aPacketFifo_AwaitFirstWhile(aPacketFifoID id, aPacketFilter filter, const void* reference,
                                     uint32_t msTimeout, aPacketFifoWaitCondition condition,
                                     const void* context) {
  return sTake(id, filter, reference, msTimeout, condition, context);
}

void aPacketFifo_WakeWaiters(aPacketFifoID id) {
  packetFifo* fifo = sAcquire(id);
  if (fifo == nullptr) { return; }
  pthread_mutex_lock(&fifo->mutex);
  pthread_cond_broadcast(&fifo->condition);
  pthread_mutex_unlock(&fifo->mutex);
  sRelease(id);
}

uint32_t aPacketFifo_DrainPackets(aPacketFifoID id, aPacketFilter filter, const void* reference) {
  if (filter == nullptr) { return 0; }
  packetFifo* fifo = sAcquire(id);
  if (fifo == nullptr) { return 0; }
  uint32_t removed = 0;
  pthread_mutex_lock(&fifo->mutex);
  if (fifo->count > 0) { removed = sDrainLocked(fifo, filter, reference); }
  pthread_mutex_unlock(&fifo->mutex);
  sRelease(id);
  return removed;
}
