#include <array>
#include <deque>

#include "Link.h"
#include "LinkImpl.h"
#include "UEIReply.h"
#include "aTime.h"

// Reads of one value from many modules with several requests outstanding at once. Each read
// is an ordinary UEI read; what differs is the waiting: one wait takes the reply of whichever
// read is answered first, and the reads that have waited their time-out end meanwhile.

namespace Halvik {
namespace Zepric {

namespace {
// How long the caller waits for the send thread to take a request before it looks again:
// the wire's spacing, the time the send thread takes per packet.
constexpr uint32_t kSendSpacingMS = 1;

enum class ReadState { Queued, Waiting, Ended };

struct Read {
  uei expected;  // the reply's module, command, option and index
  ReadState state = ReadState::Queued;
  uint64_t deadline = 0;   // in aTime_GetMSTicks
  uint32_t syncCount = 0;  // the link's when the request went out
  int repeats = 0;
};

struct ReadTable {
  std::vector<Read> reads;
  std::array<int, 256> byModule;  // index into reads, -1 for a module not read
};

// Takes a reply to any read of the table, also to one that has ended, so that a late
// reply is taken out of the queue and thrown away.
bool sReadReply(const aPacket* packet, const void* reference) {
  const ReadTable& table = *static_cast<const ReadTable*>(reference);
  const int at = table.byModule[packet->address];
  return at >= 0 && ueiIsReplyTo(packet, table.reads[at].expected);
}

class ReadWindow {
 public:
  ReadWindow(Link& link, const std::vector<uint8_t>& modules, uint8_t command, uint8_t option,
             uint8_t index, size_t window, const Link::readAnswer& answered)
      : link_(link), id_(link.getLinkID()), window_(window), answered_(answered) {
    table_.byModule.fill(-1);
    for (uint8_t module : modules) {
      Read read;
      read.expected.module = module;
      read.expected.command = command;
      read.expected.option = option;
      read.expected.specifier = index & ueiSPECIFIER_INDEX_MASK;
      table_.byModule[module] = static_cast<int>(table_.reads.size());
      queued_.push_back(table_.reads.size());
      table_.reads.push_back(read);
    }
  }

  void run() {
    while (!stopped_) {
      takeArrived();
      if (stopped_) break;
      if (outOfStep()) {
        recover();
        continue;
      }
      endOverdue();
      if (stopped_) break;
      uint32_t wait = 0;
      if (!queued_.empty() && waiting_ < window_) {
        // A link that is not running has no send thread to wait for; the send tells why.
        if (aLink_GetOutboundCount(id_) == 0 || aLink_GetStatus(id_) != aLinkRunning) {
          send();
          continue;
        }
        wait = kSendSpacingMS;
      } else if (waiting_ > 0) {
        wait = untilFirstDeadline();
      } else {
        break;
      }
      aPacket* reply = aLink_AwaitFirst(id_, sReadReply, &table_, wait);
      if (reply) take(reply);
    }
    // Replies of reads that ended meanwhile, or that were given up, must not fill the queue.
    aLink_DrainPackets(id_, sReadReply, &table_);
  }

 private:
  void send() {
    Read& read = table_.reads[queued_.front()];
    queued_.pop_front();
    uei request = read.expected;
    request.option |= ueiOPTION_GET;
    request.specifier |= ueiSPECIFIER_REQUEST;
    // Taken before the put, so that an exchange the reply runs into is counted.
    read.syncCount = aLink_GetSyncCount(id_);
    const aErr err = link_.sendUEI(request);
    if (err != aErrNone) return end(read, err, 0);
    read.state = ReadState::Waiting;
    read.deadline = aTime_GetMSTicks() + kReplyTimeoutMS;
    ++waiting_;
  }

  void take(aPacket* packet) {
    Read& read = table_.reads[table_.byModule[packet->address]];
    if (read.state == ReadState::Waiting) {
      uei reply = read.expected;
      ueiTakeReply(packet, reply);
      --waiting_;
      end(read, reply.isError() ? static_cast<aErr>(reply.v.byteVal) : aErrNone, reply.value());
    }
    aPacket_Destroy(&packet);
  }

  void takeArrived() {
    while (!stopped_) {
      aPacket* packet = aLink_GetFirst(id_, sReadReply, &table_);
      if (!packet) return;
      take(packet);
    }
  }

  void end(Read& read, aErr err, uint32_t value) {
    read.state = ReadState::Ended;
    if (!answered_(read.expected.module, err, value)) stopped_ = true;
  }

  void endOverdue() {
    const uint64_t now = aTime_GetMSTicks();
    for (Read& read : table_.reads) {
      if (stopped_) return;
      if (read.state != ReadState::Waiting || read.deadline > now) continue;
      --waiting_;
      end(read, noReplyError(id_), 0);
    }
  }

  uint32_t untilFirstDeadline() const {
    uint64_t first = UINT64_MAX;
    for (const Read& read : table_.reads)
      if (read.state == ReadState::Waiting && read.deadline < first) first = read.deadline;
    const uint64_t now = aTime_GetMSTicks();
    return first > now ? static_cast<uint32_t>(first - now) : 0;
  }

  // A read waits while the link is not running in step, or has been out of step since its
  // request went out: the reply may have been among the bytes thrown away.
  bool outOfStep() const {
    const bool running = aLink_GetStatus(id_) == aLinkRunning;
    const uint32_t now = aLink_GetSyncCount(id_);
    for (const Read& read : table_.reads)
      if (read.state == ReadState::Waiting && (!running || read.syncCount != now)) return true;
    return false;
  }

  // Once the link is back in step, the reads whose replies may have been lost go out again,
  // before those not yet sent; on a link that does not come back they end.
  void recover() {
    const bool running = aLink_AwaitRunning(id_, kSettleTimeoutMS) == aLinkRunning;
    if (running) takeArrived();
    const uint32_t inStep = aLink_GetSyncCount(id_);
    for (size_t at = table_.reads.size(); at-- > 0 && !stopped_;) {
      Read& read = table_.reads[at];
      if (read.state != ReadState::Waiting || (running && read.syncCount == inStep)) continue;
      --waiting_;
      if (!running || read.repeats == kRequestRepeats) {
        end(read, noReplyError(id_), 0);
        continue;
      }
      ++read.repeats;
      read.state = ReadState::Queued;
      queued_.push_front(at);
    }
  }

  Link& link_;
  const aLinkID id_;
  const size_t window_;
  const Link::readAnswer& answered_;
  ReadTable table_;
  std::deque<size_t> queued_;  // reads to send, in order
  size_t waiting_ = 0;         // reads sent and not ended
  bool stopped_ = false;
};
}  // namespace

aErr Link::readUEIEach(const std::vector<uint8_t>& modules, uint8_t command, uint8_t option,
                       uint8_t index, size_t window, const readAnswer& answered) {
  if (window == 0 || !answered) return aErrParam;
  for (uint8_t module : modules)
    if (module == 0 || (module & 1)) return aErrParam;
  if (!awaitConnected()) return aErrConnection;
  ReadWindow(*this, modules, command, option, index, window, answered).run();
  return aErrNone;
}

}  // namespace Zepric
}  // namespace Halvik
