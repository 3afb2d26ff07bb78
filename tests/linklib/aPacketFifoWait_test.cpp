/*
 * Tests aPacketFifo_AwaitFirstWhile, which takes the first queued packet or waits while a caller's
 * condition holds, and aPacketFifo_WakeWaiters, which makes waiters recheck that condition. Fifo
 * owns one queue per test and queues one-byte packets tagged with a number. waitOn runs the wait
 * on another thread, and tagOf turns the result into the tag, or -1 when no packet came.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "aPacketFifoWait.h"

namespace {

struct Fifo {
  aPacketFifoID id = aPacketFifo_Create();
  ~Fifo() {
    if (id != 0) aPacketFifo_Destroy(&id);
  }
  void put(uint8_t tag) {
    aPacket* packet = aPacket_CreateWithData(0x08, 1, &tag);
    ASSERT_EQ(aPacketFifo_Put(id, packet), aErrNone);
    aPacket_Destroy(&packet);
  }
};

// The wait condition: keep waiting while the shared flag is true.
bool flagSet(const void* context) { return static_cast<const std::atomic<bool>*>(context)->load(); }

int tagOf(aPacket* packet) {
  if (packet == nullptr) return -1;
  const int tag = packet->data[0];
  aPacket_Destroy(&packet);
  return tag;
}

// Waits up to a minute, unless the condition ends it; the test's bound is far shorter.
std::future<int> waitOn(Fifo& fifo, std::atomic<bool>& keepWaiting) {
  // fifo and keepWaiting are captured by reference; they outlive the task because a std::async
  // future's destructor waits for it to finish.
  return std::async(std::launch::async, [&] {
    return tagOf(
        aPacketFifo_AwaitFirstWhile(fifo.id, drainAll, nullptr, 60000, flagSet, &keepWaiting));
  });
}

bool endsSoon(std::future<int>& waiting) {
  // A wait that ends only through its 60000 ms timeout misses this 10-second bound and fails the
  // test.
  return waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(PacketFifoWait, QueuedPacketIsTakenWhateverTheCondition) {
  Fifo fifo;
  std::atomic<bool> keepWaiting{false};
  fifo.put(7);
  auto waiting = waitOn(fifo, keepWaiting);
  ASSERT_TRUE(endsSoon(waiting));
  EXPECT_EQ(waiting.get(), 7);
  // Nothing queued and the condition false: none, without waiting out the time.
  auto empty = waitOn(fifo, keepWaiting);
  ASSERT_TRUE(endsSoon(empty));
  EXPECT_EQ(empty.get(), -1);
}

TEST(PacketFifoWait, WakeEndsWaitsWhoseConditionTurnedFalse) {
  Fifo fifo;
  std::atomic<bool> keepWaiting{true};
  auto first = waitOn(fifo, keepWaiting);
  auto second = waitOn(fifo, keepWaiting);
  // The flag is cleared before the wake, so both waiters recheck it and give up with no packet.
  keepWaiting = false;
  aPacketFifo_WakeWaiters(fifo.id);
  ASSERT_TRUE(endsSoon(first));
  ASSERT_TRUE(endsSoon(second));
  EXPECT_EQ(first.get(), -1);
  EXPECT_EQ(second.get(), -1);
}

TEST(PacketFifoWait, WakeWithTheConditionStillTrueWaitsOnForAPacket) {
  Fifo fifo;
  std::atomic<bool> keepWaiting{true};
  auto waiting = waitOn(fifo, keepWaiting);
  aPacketFifo_WakeWaiters(fifo.id);
  aPacketFifo_WakeWaiters(0);  // names no queue: nothing happens
  // The packet arrives after the wake, so the waiter must still be waiting in order to receive it.
  fifo.put(9);
  ASSERT_TRUE(endsSoon(waiting));
  EXPECT_EQ(waiting.get(), 9);
}

}  // namespace
