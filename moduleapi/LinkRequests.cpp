#include <cstring>

#include "Link.h"
#include "LinkImpl.h"
#include "aPacket.h"

// Requests and their replies across a link that falls out of step with the module. Garbage
// from the module (a stray byte before a reply, say) makes the link throw bytes away until
// the module has answered its synchronisation request, and the reply may go with them. The
// link engine's own waits end at once while it is out of step; this is where a conversation
// waits for the link to run again and asks once more.

namespace Halvik {
namespace Zepric {

// When the link failed meanwhile (its stream failed on a read, or on a write of the send
// thread, or it refused a packet), the wait ended at once and the caller learns that the link
// is gone rather than that the module kept quiet.
aErr noReplyError(aLinkID id) {
  switch (aLink_GetStatus(id)) {
    case aLinkNoStream:
    case aLinkStreamError:
    case aLinkError: return aErrConnection;
    default: return aErrTimeout;
  }
}

bool Link::awaitConnected() const {
  if (m_impl->id != 0 && aLink_GetStatus(m_impl->id) == aLinkSyncing)
    aLink_AwaitRunning(m_impl->id, kSettleTimeoutMS);
  return isConnected();
}

aErr Link::sendRequest(uint8_t module, uint8_t length, const uint8_t* payload, REQUEST_KIND kind) {
  aPacket* packet = aPacket_CreateWithData(module, length, payload);
  if (!packet) return aErrResource;
  LinkRequest& request = m_impl->request;
  // Taken before the put, so that an exchange the request's reply runs into is counted.
  const uint32_t syncCount = aLink_GetSyncCount(m_impl->id);
  {
    std::lock_guard<std::mutex> hold(request.lock);
    request.module = module;
    request.length = length;
    if (length) std::memcpy(request.payload, payload, length);
    request.repeatable = kind == REQUEST_REPEATABLE;
    request.syncCount = syncCount;
  }
  aErr err = aLink_PutPacket(m_impl->id, packet);
  aPacket_Destroy(&packet);
  return err;
}

aErr Link::awaitPacket(aPacketFilter filter, const void* reference, uint32_t msTimeout,
                       aPacket** packet) {
  const aLinkID id = m_impl->id;
  LinkRequest& request = m_impl->request;
  auto outOfStepSinceRequest = [&] {
    const uint32_t now = aLink_GetSyncCount(id);
    std::lock_guard<std::mutex> hold(request.lock);
    return now != request.syncCount;
  };
  for (int repeats = 0;; ++repeats) {
    if (!outOfStepSinceRequest()) {
      *packet = aLink_AwaitFirst(id, filter, reference, msTimeout);
      if (*packet) break;
      // Not answered while the link stayed in step: the module has nothing to say.
      if (!outOfStepSinceRequest()) return noReplyError(id);
    }
    if (repeats == kRequestRepeats || aLink_AwaitRunning(id, kSettleTimeoutMS) != aLinkRunning)
      return noReplyError(id);
    // The reply may have come in before the link fell out of step.
    *packet = aLink_GetFirst(id, filter, reference);
    if (*packet) break;
    aPacket* again = nullptr;
    const uint32_t inStep = aLink_GetSyncCount(id);
    {
      std::lock_guard<std::mutex> hold(request.lock);
      request.syncCount = inStep;
      if (request.repeatable)
        again = aPacket_CreateWithData(request.module, request.length, request.payload);
    }
    if (again) {
      aLink_PutPacket(id, again);
      aPacket_Destroy(&again);
    }
  }
  std::lock_guard<std::mutex> hold(request.lock);
  request.repeatable = false;
  return aErrNone;
}

}  // namespace Zepric
}  // namespace Halvik
