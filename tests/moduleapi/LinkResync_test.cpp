#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

#include "Link.h"
#include "ScriptedModulePeer.h"

using Halvik::Zepric::Link;
using Bytes = ScriptedModulePeer::Bytes;

namespace {

const Bytes kStop = {0xAF, 0x01, 0x00};
const Bytes kSyncRequest = {0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0};
const Bytes kStrayByte = {0x05};
const Bytes kInStep = {0x02, 0x00, 0x02, 0x00};
// The build query to the module at address 2, and its answer.
const Bytes kQuery = {0x02, 0x02, 0x49, 0xFF};
const Bytes kReply = {0x02, 0x06, 0x49, 0xFF, 0x00, 0x00, 0x04, 0xD2};

// Asks the build query on a thread of its own, as a caller would: the result and the reply's
// payload.
std::future<std::pair<aErr, Bytes>> ask(Link& link, Link::REQUEST_KIND kind) {
  return std::async(std::launch::async, [&link, kind] {
    const uint8_t request = 0xFF;
    aErr err = link.sendPacket(2, 0x49, 1, &request, kind);
    const uint8_t match[] = {0x49, 0xFF};
    uint8_t length = sizeof match;
    uint8_t payload[aPACKET_MAX_DATA];
    if (err == aErrNone) err = link.receivePacket(2, match, &length, payload);
    return std::make_pair(err, err == aErrNone ? Bytes(payload, payload + length) : Bytes{});
  });
}

// A stray byte from the module puts the link out of step, and the bytes after it are thrown
// away until the module has answered the synchronisation request; a reply among them is
// lost. The caller's question waits for the link to run again and is asked once more, unless
// the module must not carry it out twice. A request meeting a link that is out of step waits
// to go out.
TEST(LinkResync, AQuestionWhoseReplyMayBeLostIsAskedAgainOnceInStep) {
  const struct {
    const char* what;
    Link::REQUEST_KIND kind;
    bool strayBeforeRequest;
    bool askedAgain;
  } cases[] = {
      {"stray byte before the reply", Link::REQUEST_REPEATABLE, false, true},
      {"stray byte before the reply to a request sent once", Link::REQUEST_ONCE, false, false},
      {"stray byte before the request", Link::REQUEST_REPEATABLE, true, false},
  };
  int host = 61;  // links are shared by address: a module of its own per case
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedModulePeer peer("127.0.0." + std::to_string(host++));
    Link link(peer.spec(), "Link");
    ASSERT_EQ(link.connect(), aErrNone);
    ASSERT_TRUE(peer.acceptLink());

    if (c.strayBeforeRequest) {
      peer.send(kStrayByte);
      ASSERT_EQ(peer.take(kSyncRequest.size()), kSyncRequest);
    }
    auto answer = ask(link, c.kind);
    if (!c.strayBeforeRequest) {
      ASSERT_EQ(peer.take(kQuery.size()), kQuery);
      peer.send(kStrayByte);
      ASSERT_EQ(peer.take(kSyncRequest.size()), kSyncRequest);
    }
    peer.send(kInStep);
    if (c.strayBeforeRequest || c.askedAgain) { ASSERT_EQ(peer.take(kQuery.size()), kQuery); }
    peer.send(kReply);
    const auto result = answer.get();
    EXPECT_EQ(result.first, aErrNone);
    EXPECT_EQ(result.second, Bytes(kReply.begin() + 2, kReply.end()));
    // Whatever the host had queued goes out before its stop packet.
    link.disconnect();
    EXPECT_EQ(peer.takeUntilClosed(), kStop) << "nothing more was asked";
  }
}

}  // namespace
