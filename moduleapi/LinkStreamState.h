#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Link.h"
#include "LocklessQueue_SPSC.h"

namespace Halvik {
namespace Zepric {

// One subscription's callback. Rows of the table and queued calls share it, so a call
// queued before the module answered the subscription can wait for the answer.
struct StreamSubscriber {
  enum State { Pending, Active, Ended };

  StreamSubscriber(Link::streamCallback cb, void* ref) : callback(std::move(cb)), reference(ref) {}

  const Link::streamCallback callback;  // may be empty: a stream enabled without one
  void* const reference;
  std::atomic<int> state{Pending};
};

// One row of the subscription table. Rows learnt from samples have no subscriber.
struct StreamEntry {
  uint64_t key = 0;
  bool fresh = false;
  std::shared_ptr<StreamSubscriber> subscriber;
  uint32_t value = 0;
  bool streamed = false;  // a subscription row may never see a sample of its own key
};

// One queued callback call with its own copy of the packet.
struct asyncPacket {
  std::shared_ptr<StreamSubscriber> subscriber;
  aPacket packet{};
};

// The thread that runs stream callbacks, fed by the link's receive thread through a ring of
// 500 slots. It keeps itself alive while it runs, so that a Link destroyed from inside one
// of its callbacks can let it finish on its own.
class StreamCallbackThread : public std::enable_shared_from_this<StreamCallbackThread> {
 public:
  static constexpr uint16_t kQueueSlots = 500;

  // Null when no thread can be made.
  static std::shared_ptr<StreamCallbackThread> start();

  // Receive thread only. False when the ring is full: the call is dropped.
  bool push(asyncPacket item);
  // A queued call may be waiting for its subscription to be answered.
  void wake();
  void requestStop();
  bool isCurrentThread() const;
  // Waits for the thread to end; one that is the calling thread is left to end by itself.
  void finish();

 private:
  StreamCallbackThread() = default;
  void asyncWork();
  bool awaitAnswer(const StreamSubscriber& subscriber);

  LocklessQueue_SPSC<asyncPacket> m_queue{kQueueSlots};
  std::mutex m_mutex;  // guards m_stop and pairs with m_wakeup; never held during a call
  std::condition_variable m_wakeup;
  bool m_stop = false;
  std::thread m_thread;
};

using StreamThreads = std::vector<std::shared_ptr<StreamCallbackThread>>;

// The stream state of one Link.
//
// Lock order: control, then the link engine's filter lock, then table. The receive thread
// calls the filter holding the engine's filter lock and takes table; callbacks run without
// any of them, and threads are waited for only after control is released, because a
// callback may be subscribing at that moment.
struct LinkStreams {
  std::mutex control;  // installing and removing the filter and the thread
  bool filterInstalled = false;
  bool closing = false;   // the Link is being destroyed: nothing may be installed any more
  StreamThreads retired;  // stopped from inside their own callbacks, not yet waited for

  std::mutex table;  // guards rows and current
  std::map<uint64_t, StreamEntry> rows;
  std::shared_ptr<StreamCallbackThread> current;
};

}  // namespace Zepric
}  // namespace Halvik
