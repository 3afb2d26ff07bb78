#pragma once

#include <memory>
#include <string>

#include "Link.h"
#include "LinkStreamState.h"
#include "aLogger.h"

namespace Halvik {
namespace Zepric {

struct Link::impl {
  std::string name;
  aLinkID id = 0;
  std::unique_ptr<linkSpec> spec;
  aLogger* logger = nullptr;
  LinkStreams streams;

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

}  // namespace Zepric
}  // namespace Halvik
