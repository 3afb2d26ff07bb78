#include <algorithm>

#include "LinkImpl.h"
#include "uei.h"

namespace Halvik {
namespace Zepric {

namespace {
constexpr int kGenericMasks = 15;
}  // namespace

namespace {
// A callback that stops its own thread can't wait for it: the thread is kept to be waited
// for later by another thread, or, once the Link goes away, left to finish on its own.
void sHandOver(std::shared_ptr<StreamCallbackThread> thread, LinkStreams& streams,
               StreamThreads* finished) {
  if (thread->isCurrentThread() && !streams.closing)
    streams.retired.push_back(std::move(thread));
  else
    finished->push_back(std::move(thread));
}
}  // namespace

aErr Link::impl::installStreamFilter(bool install, StreamThreads* finished) {
  StreamThreads retired;
  retired.swap(streams.retired);
  for (auto& thread : retired) sHandOver(std::move(thread), streams, finished);

  if (install) {
    if (id == 0) return aErrConfiguration;
    if (streams.closing) return aErrConnection;
    if (!streams.current) {
      std::shared_ptr<StreamCallbackThread> thread = StreamCallbackThread::start();
      if (!thread) return aErrResource;
      std::lock_guard<std::mutex> lock(streams.table);
      streams.current = std::move(thread);
    }
    if (streams.filterInstalled) return aErrNone;
    const aErr err = aLink_InstallUserPacketFilter(id, Link::linkStreamFilter, this);
    streams.filterInstalled = err == aErrNone;
    return err;
  }

  // Once the engine has the filter back, the receive thread is out of it for good.
  if (streams.filterInstalled) aLink_InstallUserPacketFilter(id, nullptr, nullptr);
  streams.filterInstalled = false;
  std::shared_ptr<StreamCallbackThread> current;
  {
    std::lock_guard<std::mutex> lock(streams.table);
    streams.rows.clear();
    current.swap(streams.current);
  }
  if (current) {
    current->requestStop();
    sHandOver(std::move(current), streams, finished);
  }
  return id != 0 ? aErrNone : aErrConfiguration;
}

void Link::impl::removeStreamFilter(bool closing) {
  StreamThreads finished;
  {
    std::lock_guard<std::mutex> lock(streams.control);
    if (closing) streams.closing = true;
    installStreamFilter(false, &finished);
  }
  for (auto& thread : finished) thread->finish();
}

bool Link::linkStreamFilter(const aPacket* packet, const void* reference) {
  STREAM_PACKET type = STREAM_PACKET_UNKNOWN;
  if (getStreamPacketType(packet, &type) != aErrNone) return false;
  static_cast<impl*>(const_cast<void*>(reference))->takeStreamPacket(*packet, type);
  return true;
}

void Link::impl::takeStreamPacket(const aPacket& packet, Link::STREAM_PACKET type) {
  const uint8_t subindex = Link::isSubindexType(type) ? packet.data[4] : 0;
  const uint64_t key =
      Link::createStreamKey(packet.address, packet.data[0], packet.data[1] & ueiOPTION_MASK,
                            packet.data[2] & ueiSPECIFIER_INDEX_MASK, subindex);
  uint32_t value = 0;
  const bool sample = Link::getStreamSample(&packet, nullptr, &value, nullptr) == aErrNone;

  std::lock_guard<std::mutex> lock(streams.table);
  auto queueCall = [&](const StreamEntry& row) {
    if (!row.subscriber || !row.subscriber->callback || !streams.current) return;
    streams.current->push(asyncPacket{row.subscriber, packet});  // a full queue drops it
  };
  auto exact = streams.rows.find(key);
  if (exact != streams.rows.end()) {
    queueCall(exact->second);
    if (sample) {
      exact->second.value = value;
      exact->second.fresh = exact->second.streamed = true;
    }
  }
  // Fields of the packet that already read 255 make several masks name the same row; each
  // row is called once.
  uint64_t looked[kGenericMasks];
  int lookedCount = 0;
  bool generic = false;
  for (int i = 0; i < kGenericMasks; ++i) {
    const uint64_t wanted = key | Link::_getGenericStreamKeyMask(i);
    if (wanted == key || std::find(looked, looked + lookedCount, wanted) != looked + lookedCount)
      continue;
    looked[lookedCount++] = wanted;
    auto row = streams.rows.find(wanted);
    if (row == streams.rows.end()) continue;
    generic = true;
    queueCall(row->second);
  }
  // Learnt so that later reads of this exact value are answered from the table.
  if (exact == streams.rows.end() && generic && sample) {
    StreamEntry learnt;
    learnt.key = key;
    learnt.value = value;
    learnt.fresh = learnt.streamed = true;
    streams.rows.emplace(key, std::move(learnt));
  }
}

}  // namespace Zepric
}  // namespace Halvik
