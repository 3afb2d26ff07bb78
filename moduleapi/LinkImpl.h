#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Link.h"
#include "LinkStreamState.h"
#include "aLogger.h"

namespace Halvik {
namespace Zepric {

// The last request a Link sent, kept for a reply that may be lost: when the link falls out of
// step with the module, the bytes it throws away may have held the reply.
struct LinkRequest {
  std::mutex lock;
  uint8_t module = 0;
  uint8_t length = 0;
  uint8_t payload[aPACKET_MAX_DATA] = {};
  // Sent again when its reply may have been lost; cleared once a reply has been taken.
  bool repeatable = false;
  // The link's synchronisation count when the request (or its repetition) went out.
  uint32_t syncCount = 0;
};

struct Link::impl {
  std::string name;
  aLinkID id = 0;
  std::unique_ptr<linkSpec> spec;
  aLogger* logger = nullptr;
  LinkStreams streams;
  LinkRequest request;

  // Runs over and over on the logger thread: moves one packet-log entry into the file.
  static void readDebugBuffer(aUnixFile* file, uint32_t linkID);

  // With streams.control held. Installing puts the stream filter on the link and starts the
  // callback thread; removing takes the filter off, empties the table and stops the thread,
  // adding the threads the caller must wait for (after releasing control) to finished.
  aErr installStreamFilter(bool install, StreamThreads* finished);
  // Removes the filter and waits for the callback threads; closing keeps it off for good.
  void removeStreamFilter(bool closing);
  // On the receive thread: records and dispatches one stream packet.
  void takeStreamPacket(const aPacket& packet, Link::STREAM_PACKET type);
};

// Reply timeouts of module conversations.
constexpr uint32_t kReplyTimeoutMS = 1000;
// How long a conversation waits for a link that is starting or getting back in step.
constexpr uint32_t kSettleTimeoutMS = 2000;
// How often a request whose reply may have been lost is sent again: a module that keeps
// sending garbage is not asked for ever.
constexpr int kRequestRepeats = 3;

// The error of a request that got no reply: aErrConnection when the link has failed,
// aErrTimeout when the module kept quiet.
aErr noReplyError(aLinkID id);

}  // namespace Zepric
}  // namespace Halvik
