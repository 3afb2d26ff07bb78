/*
 * Runs stream callbacks off the link's receive thread. push puts a packet copy on the ring and
 * wakes the worker. asyncWork drains the ring, holds calls whose subscriber is still Pending until
 * it is answered, and runs only Active ones. requestStop ends the loop at the next check, at the
 * latest once the running callback returns. finish then joins the thread, or detaches it when
 * called from that same thread.
 */
#include <new>
#include <system_error>

#include "LinkStreamState.h"

namespace Halvik {
namespace Zepric {

std::shared_ptr<StreamCallbackThread> StreamCallbackThread::start() {
  // Allocation failure gives null instead of throwing.
  std::shared_ptr<StreamCallbackThread> worker(new (std::nothrow) StreamCallbackThread);
  if (!worker) return nullptr;
  try {
    // The thread holds its own reference until it ends.
    worker->m_thread = std::thread([self = worker] { self->asyncWork(); });
  } catch (const std::system_error&) { return nullptr; }
  return worker;
}

bool StreamCallbackThread::push(asyncPacket item) {
  if (!m_queue.push(std::move(item))) return false;
  // Taking the lock orders the push before the waiting thread's look at the ring, so the
  // wake-up can't fall between its look and its wait.
  { std::lock_guard<std::mutex> lock(m_mutex); }
  // Notify happens after the lock is released, so the woken thread does not block on it at once.
  m_wakeup.notify_one();
  return true;
}

void StreamCallbackThread::wake() {
  { std::lock_guard<std::mutex> lock(m_mutex); }
  m_wakeup.notify_all();
}

void StreamCallbackThread::requestStop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wakeup.notify_all();
}

bool StreamCallbackThread::isCurrentThread() const {
  // A thread that was never started or has been detached has no id, so this answers false.
  return m_thread.get_id() == std::this_thread::get_id();
}

void StreamCallbackThread::finish() {
  if (!m_thread.joinable()) return;
  // A thread cannot join itself. Detaching is possible because the lambda's reference keeps the
  // object alive until asyncWork returns.
  if (isCurrentThread())
    m_thread.detach();
  else
    m_thread.join();
}

bool StreamCallbackThread::awaitAnswer(const StreamSubscriber& subscriber) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_wakeup.wait(lock,
                [&] { return m_stop || subscriber.state.load() != StreamSubscriber::Pending; });
  // Answers false only when stopping, and asyncWork then returns with the rest of the ring unread.
  return !m_stop;
}

void StreamCallbackThread::asyncWork() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wakeup.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_stop) return;
    }
    asyncPacket call;
    while (m_queue.pop(&call)) {
      StreamSubscriber& subscriber = *call.subscriber;
      if (subscriber.state.load() == StreamSubscriber::Pending && !awaitAnswer(subscriber)) return;
      if (subscriber.state.load() == StreamSubscriber::Active)
        subscriber.callback(&call.packet, subscriber.reference);
      // Releases the subscriber and the packet copy before the stop check, even if the loop ends
      // here.
      call = asyncPacket();
      std::lock_guard<std::mutex> lock(m_mutex);
      // Stop is checked after each call, so a stop requested from inside a callback takes effect
      // as soon as that callback returns.
      if (m_stop) return;
    }
  }
}

}  // namespace Zepric
}  // namespace Halvik
