/*
 * Waits on a packet queue that end on a condition of their owner as well as on a packet:
 * the link's workers and callers wait on its queues only while the link runs. Not part of
 * the library's public interface.
 */
#ifndef aPACKETFIFOWAIT_H
#define aPACKETFIFOWAIT_H

#include "aPacketFifo.h"

/* True while the wait should go on. Runs under the queue's lock before every wait, so an
 * owner that changes its state and then calls aPacketFifo_WakeWaiters is never missed. It
 * must not call back into the queue. */
typedef bool (*aPacketFifoWaitCondition)(const void* context);

/* aPacketFifo_AwaitFirst that also ends, with none, once the condition answers false. */
aPacket* aPacketFifo_AwaitFirstWhile(aPacketFifoID id, aPacketFilter filter, const void* reference,
                                     uint32_t msTimeout, aPacketFifoWaitCondition condition,
                                     const void* context);

/* Makes every waiter look at its condition again. */
void aPacketFifo_WakeWaiters(aPacketFifoID id);

#endif /* aPACKETFIFOWAIT_H */
