/*
 * Registers a stream subscription as a table row plus a request to the module's stream control
 * entity, and removes the row again if either the filter install or the module refuses. Rows and
 * the filter change only while control is held. Threads handed back are finished only after
 * control is released, and the module request is sent without control held. A new subscriber
 * starts Pending, so the callback thread holds any calls queued before the answer arrives. Once
 * the answer comes, the subscriber becomes Active or Ended and the thread is woken.
 */
#include "LinkImpl.h"

namespace Halvik {
namespace Zepric {

namespace {
// The module's stream control entity (index 0): option 1 enables a stream and reads whether
// the link streams, option 2 disables one.
constexpr uint8_t kStreamControlCommand = 0x5D;
constexpr uint8_t kEnableOption = 1;
constexpr uint8_t kDisableOption = 2;
constexpr uint8_t kStreamingOption = 1;

// A transport error takes precedence. Otherwise, an error reply carries its code in the byte
// value.
aErr sOutcome(aErr err, const uei& reply) {
  if (err != aErrNone) return err;
  return reply.isError() ? static_cast<aErr>(reply.v.byteVal) : aErrNone;
}

// Once a subscriber is Ended, the callback thread skips its queued calls instead of running them.
void sEnd(const std::shared_ptr<StreamSubscriber>& subscriber) {
  if (subscriber) subscriber->state = StreamSubscriber::Ended;
}
}  // namespace

aErr Link::requestStream(uint8_t module, uint64_t key, bool enable) {
  const uint8_t option = enable ? kEnableOption : kDisableOption;
  uei request;
  request.module = module;
  request.command = kStreamControlCommand;
  request.option = option | ueiOPTION_SET;
  request.specifier = ueiSPECIFIER_REQUEST;
  request.set32(static_cast<uint32_t>(key));
  aErr err = sendUEI(request);
  if (err != aErrNone) return err;
  // The reply record starts as a copy of the request so module and command match. Only the
  // expected option and specifier are changed.
  uei reply = request;
  reply.option = option | ueiOPTION_SET_REPLY;
  reply.specifier = 0;
  err = receiveUEI(module, reply.command, reply.option, reply.specifier, &reply);
  return sOutcome(err, reply);
}

aErr Link::isLinkStreaming(uint8_t module, bool* streaming) {
  if (!streaming) return aErrParam;
  uei request;
  request.module = module;
  request.command = kStreamControlCommand;
  request.option = kStreamingOption | ueiOPTION_GET;
  request.specifier = ueiSPECIFIER_REQUEST;
  aErr err = sendUEI(request);
  if (err != aErrNone) return err;
  uei reply = request;
  reply.option = kStreamingOption;
  reply.specifier = 0;
  err = sOutcome(receiveUEI(module, reply.command, reply.option, reply.specifier, &reply), reply);
  // Any nonzero reply value counts as streaming.
  if (err == aErrNone) *streaming = reply.value() != 0;
  return err;
}

aErr Link::enableStream(uint8_t module, uint8_t command, uint8_t option, uint8_t index,
                        bool enable) {
  // Uses an empty callback. The row still lets sample values be learnt and read, but the filter
  // queues no calls for it.
  return registerStreamCallback(module, command, option, index, enable, streamCallback(), nullptr);
}

aErr Link::registerStreamCallback(uint8_t module, uint8_t command, uint8_t option, uint8_t index,
                                  bool enable, streamCallback callback, void* reference) {
  if (module & 1) return aErrParam;
  LinkStreams& streams = m_impl->streams;
  // The subindex is a wildcard, so one row receives samples of every subindex.
  const uint64_t key = createStreamKey(module, command, option, index, STREAM_WILDCARD);
  std::shared_ptr<StreamSubscriber> subscriber;
  StreamThreads finished;

  // Forgets what this call added (or, for a disable, what came back meanwhile), and the
  // filter with the last row. With control held.
  auto undo = [&] {
    bool empty = false;
    {
      std::lock_guard<std::mutex> lock(streams.table);
      for (uint64_t found :
           filterActiveStreamKeys(module, command, option, index, STREAM_WILDCARD, false)) {
        StreamEntry& row = streams.rows[found];
        // On enable, only rows of other subscribers survive. This call's row and learnt value rows
        // under the same fields are dropped.
        if (enable && row.subscriber && row.subscriber != subscriber) continue;
        sEnd(row.subscriber);
        streams.rows.erase(found);
      }
      empty = streams.rows.empty();
    }
    // Removing the last row also removes the filter and stops the callback thread.
    if (empty) m_impl->installStreamFilter(false, &finished);
  };

  aErr err = aErrNone;
  {
    std::lock_guard<std::mutex> control(streams.control);
    bool empty = false;
    {
      std::lock_guard<std::mutex> lock(streams.table);
      if (enable) {
        subscriber = std::make_shared<StreamSubscriber>(std::move(callback), reference);
        // A row already present is reused. Its previous subscriber is ended so that its pending
        // calls are skipped.
        StreamEntry& row = streams.rows[key];
        row.key = key;
        sEnd(row.subscriber);
        row.subscriber = subscriber;
      } else {
        // Disable removes every row of this module, command, option and index, whatever its
        // subindex, learnt values included.
        for (uint64_t found :
             filterActiveStreamKeys(module, command, option, index, STREAM_WILDCARD, false)) {
          sEnd(streams.rows[found].subscriber);
          streams.rows.erase(found);
        }
      }
      empty = streams.rows.empty();
    }
    // The filter stays installed while any row remains. A disable that leaves other rows keeps it.
    err = m_impl->installStreamFilter(!empty, &finished);
    // Only an enable has something to take back here; a disable has already erased its rows.
    if (err != aErrNone && enable) undo();
  }
  // Threads are joined outside control, since a callback may be waiting to take it.
  for (auto& thread : finished) thread->finish();
  finished.clear();
  if (err != aErrNone) return err;

  err = requestStream(module, key, enable);
  if (subscriber) {
    // The state is stored before the wake, so awaitAnswer sees the change when it is woken.
    subscriber->state = err == aErrNone ? StreamSubscriber::Active : StreamSubscriber::Ended;
    std::lock_guard<std::mutex> lock(streams.table);
    if (streams.current) streams.current->wake();  // calls queued meanwhile wait for this
  }
  // After a refused request, undo also clears rows learnt from samples that arrived meanwhile.
  if (err != aErrNone) {
    {
      std::lock_guard<std::mutex> control(streams.control);
      undo();
    }
    for (auto& thread : finished) thread->finish();
  }
  return err;
}

}  // namespace Zepric
}  // namespace Halvik
