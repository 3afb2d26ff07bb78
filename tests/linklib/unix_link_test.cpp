/*
 * Exercises the public link API end to end, both over loopback TCP against a scripted module peer
 * and over a caller's own stream made from a Unix socket pair. The LinkTest fixture takes a fresh
 * loopback address, creates a TCP/IP link, accepts it on the peer and checks the start packet and
 * the running status before each test body; TearDown destroys the link unless the test already did
 * so. Tests either write bytes from the peer and read them through the link, or put packets and
 * read what the peer receives, covering framing, heartbeats, synchronisation, filters, link
 * sharing, teardown and the packet log.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "ScriptedModulePeer.h"
#include "aLink.h"
#include "aStream.h"

namespace {

using Bytes = ScriptedModulePeer::Bytes;
using Clock = std::chrono::steady_clock;

// The peer receives kStart first after a link connects and kStop last before the link closes, as
// SetUp and the destroy tests check.
const Bytes kStart = {0xAF, 0x01, 0x01};
const Bytes kStop = {0xAF, 0x01, 0x00};
const Bytes kSyncRequest = {0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0};

// Links are shared by address and port, so every test talks to a module of its own.
std::string nextLoopbackAddress() {
  static int host = 20;
  return "127.0.0." + std::to_string(host++);
}

// Polls every millisecond and makes one last check after the deadline, so a status that arrives
// right at the end still counts.
bool waitForStatus(aLinkID id, aLinkStatus wanted, int timeoutMs = 5000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    if (aLink_GetStatus(id) == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return aLink_GetStatus(id) == wanted;
}

// reference must point to a uint8_t holding the wanted address.
bool fromAddress(const aPacket* packet, const void* reference) {
  return packet->address == *static_cast<const uint8_t*>(reference);
}

bool anyPacket(const aPacket*, const void*) { return true; }

// Takes ownership of the packet and destroys it. A null packet gives an empty vector, so a missed
// wait fails the comparison instead of dereferencing null.
Bytes payloadOf(aPacket* packet) {
  if (packet == nullptr) return {};
  Bytes bytes = {packet->address, packet->length};
  bytes.insert(bytes.end(), packet->data, packet->data + packet->length);
  aPacket_Destroy(&packet);
  return bytes;
}

// Builds the packet, puts it, destroys it and returns only the put's result.
aErr putPacket(aLinkID id, uint8_t address, const Bytes& payload) {
  aPacket* packet = aPacket_CreateWithData(address, uint8_t(payload.size()), payload.data());
  const aErr result = aLink_PutPacket(id, packet);
  aPacket_Destroy(&packet);
  return result;
}

// A running TCP/IP link to a scripted module that has seen the start packet.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer = std::make_unique<ScriptedModulePeer>(nextLoopbackAddress());
    id = aLink_CreateTCPIP(peer->address(), peer->port());
    ASSERT_NE(id, 0u);
    // The link id exists before the peer accepts, so a create does not wait for the connection to
    // be taken.
    ASSERT_TRUE(peer->accept());
    ASSERT_EQ(peer->take(kStart.size()), kStart);
    ASSERT_TRUE(waitForStatus(id, aLinkRunning));
  }

  void TearDown() override {
    // Tests that destroyed the link themselves leave id at 0, because aLink_Destroy zeroes the
    // handle, as QueuedPacketsGoOutBeforeTheStopPacket checks.
    if (id != 0) aLink_Destroy(&id);
  }

  // Garbage has made the host ask for synchronisation; answer it.
  void resynchronise() {
    // Precondition: garbage has just been sent. This consumes exactly one request and answers with
    // X = 0x08.
    ASSERT_EQ(peer->take(kSyncRequest.size()), kSyncRequest);
    ASSERT_EQ(aLink_GetStatus(id), aLinkSyncing);
    peer->send({0x08, 0x00, 0x08, 0x00});
    ASSERT_TRUE(waitForStatus(id, aLinkRunning));
  }

  std::unique_ptr<ScriptedModulePeer> peer;
  aLinkID id = 0;
};

TEST_F(LinkTest, QueuedPacketsGoOutBeforeTheStopPacket) {
  ASSERT_EQ(putPacket(id, 0x08, {0x11, 0x22}), aErrNone);
  EXPECT_EQ(peer->take(4), (Bytes{0x08, 0x02, 0x11, 0x22}));

  ASSERT_EQ(putPacket(id, 0x0A, {0x33}), aErrNone);
  // The packet for 0x0A is still queued when destroy is called, and the tail shows it sent ahead
  // of the stop bytes.
  ASSERT_EQ(aLink_Destroy(&id), aErrNone);
  EXPECT_EQ(id, 0u);
  const Bytes tail = peer->takeUntilClosed();
  ASSERT_GE(tail.size(), kStop.size());
  EXPECT_EQ(Bytes(tail.end() - 3, tail.end()), kStop);
  EXPECT_EQ(tail, (Bytes{0x0A, 0x01, 0x33, 0xAF, 0x01, 0x00}));
}

TEST_F(LinkTest, RefusesPacketsNoModuleCouldFrame) {
  const uint8_t payload[aPACKET_MAX_DATA] = {0};
  aPacket* packet = aPacket_CreateWithData(0x08, aPACKET_MAX_DATA, payload);
  // Checks three refusals in turn, a length one over the maximum, a zeroed check field and a null
  // packet, before the restored packet is accepted.
  packet->length = aPACKET_MAX_DATA + 1;
  EXPECT_EQ(aLink_PutPacket(id, packet), aErrParam);
  packet->length = aPACKET_MAX_DATA;
  packet->check = 0;
  EXPECT_EQ(aLink_PutPacket(id, packet), aErrParam);
  EXPECT_EQ(aLink_PutPacket(id, nullptr), aErrParam);
  packet->check = aPACKET_CHECK;
  EXPECT_EQ(aLink_PutPacket(id, packet), aErrNone);
  aPacket_Destroy(&packet);
  // Exactly 2 + aPACKET_MAX_DATA bytes arrive and nothing follows within 20 ms, so none of the
  // refused puts wrote anything.
  EXPECT_EQ(peer->take(2 + aPACKET_MAX_DATA).size(), 2u + aPACKET_MAX_DATA);
  EXPECT_TRUE(peer->takeWithin(20).empty());
}

TEST_F(LinkTest, HeartbeatsAreAnsweredAndNeverQueued) {
  const struct {
    uint8_t value;
    uint8_t answer;
  } beats[] = {{0x01, 0x03}, {0x02, 0x04}, {0xFE, 0x00}, {0xFF, 0x01}};
  for (const auto& beat : beats) {
    peer->send({0x06, 0x02, 0x00, beat.value});
    EXPECT_EQ(peer->take(4), (Bytes{0x06, 0x02, 0x00, beat.answer}));
  }
  peer->send({0x06, 0x02, 0x01, 0x00});  // not a heartbeat: command 1
  EXPECT_EQ(payloadOf(aLink_AwaitFirst(id, anyPacket, nullptr, 5000)),
            (Bytes{0x06, 0x02, 0x01, 0x00}));
  // The command-1 packet was the only one queued, so none of the four heartbeats reached the
  // queue.
  EXPECT_EQ(aLink_GetPacket(id), nullptr);
}

TEST_F(LinkTest, FilteredWaitPicksItsAnswerAndLeavesTheRest) {
  // Five packets: 04 01 41, 08 01 42, 04 00, 04 00 and 0C 00.
  peer->send({0x04, 0x01, 0x41, 0x08, 0x01, 0x42, 0x04, 0x00, 0x04, 0x00, 0x0C, 0x00});
  const uint8_t wanted = 0x08;
  EXPECT_EQ(payloadOf(aLink_AwaitFirst(id, fromAddress, &wanted, 5000)), (Bytes{0x08, 0x01, 0x42}));
  // Once the last packet is in, all before it are queued too.
  const uint8_t last = 0x0C;
  EXPECT_EQ(payloadOf(aLink_AwaitFirst(id, fromAddress, &last, 5000)), (Bytes{0x0C, 0x00}));
  // The filtered waits removed only their own matches, so the oldest packet left comes out first.
  EXPECT_EQ(payloadOf(aLink_GetPacket(id)), (Bytes{0x04, 0x01, 0x41}));
  const uint8_t four = 0x04;
  // Exactly the two 04 00 packets remain to be drained, which leaves the queue empty.
  EXPECT_EQ(aLink_DrainPackets(id, fromAddress, &four), 2u);
  EXPECT_EQ(aLink_GetFirst(id, anyPacket, nullptr), nullptr);
}

// Each kind of framing error must make the host ask for synchronisation, and
// nothing of the broken bytes may ever reach a caller.
TEST_F(LinkTest, GarbageResynchronisesAndNeverReachesCallers) {
  const struct {
    const char* what;
    Bytes garbage;
  } cases[] = {
      {"odd address", {0x05}},
      {"address query echoed", {0xAD}},
      {"zero address", {0x00}},
      {"length above 28", {0x08, 0x1D}},
      {"truncated packet", {0x08, 0x03, 0x01}},
  };
  // The "truncated packet" case shows no error on arrival; the request comes only after the stall
  // time, and the take waits for it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    peer->send(c.garbage);
    ASSERT_EQ(peer->take(kSyncRequest.size()), kSyncRequest);
    EXPECT_EQ(aLink_GetStatus(id), aLinkSyncing);
    // While out of step a receive answers at once instead of waiting out its time.
    const auto start = Clock::now();
    EXPECT_EQ(aLink_AwaitFirst(id, anyPacket, nullptr, 30000), nullptr);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

    peer->send({0x08, 0x00, 0x08, 0x00});
    ASSERT_TRUE(waitForStatus(id, aLinkRunning));
    // A slow answer may have crossed a repeated request; start the next case clean.
    for (Bytes rest = peer->takeWithin(20); !rest.empty(); rest = peer->takeWithin(20)) {
      // A chunk whose size is not a multiple of the request length would mean other bytes were
      // sent.
      EXPECT_EQ(rest.size() % kSyncRequest.size(), 0u);
    }
    peer->send({0x0C, 0x01, 0x77});
    EXPECT_EQ(payloadOf(aLink_AwaitFirst(id, anyPacket, nullptr, 5000)), (Bytes{0x0C, 0x01, 0x77}));
    EXPECT_EQ(aLink_GetPacket(id), nullptr);
  }
}

TEST_F(LinkTest, WrongSyncAnswerAsksAgain) {
  peer->send({0x05});
  ASSERT_EQ(peer->take(kSyncRequest.size()), kSyncRequest);
  // The second X differs from the first, so the answer is refused and a new request follows.
  peer->send({0x08, 0x00, 0x0A, 0x00});
  // The mismatch restarts the exchange with a fresh request.
  ASSERT_EQ(peer->take(kSyncRequest.size()), kSyncRequest);
  EXPECT_EQ(aLink_GetStatus(id), aLinkSyncing);
  peer->send({0x0A, 0x00, 0x0A, 0x00});
  EXPECT_TRUE(waitForStatus(id, aLinkRunning));
}

TEST_F(LinkTest, SilentModuleIsAskedAgain) {
  peer->send({0x05});
  ASSERT_EQ(peer->take(kSyncRequest.size()), kSyncRequest);
  // No answer: the host must not stay out of step for ever.
  EXPECT_EQ(peer->take(kSyncRequest.size()), kSyncRequest);
  resynchronise();
}

// A caller waiting for an answer gives up at once when the link falls out of step; a stop
// that follows at once must not keep the module from hearing the synchronisation request.
TEST_F(LinkTest, StopRightAfterGarbageStillAsksForSynchronisation) {
  peer->send({0x05});
  // Returns null while out of step instead of waiting out the 30 s, so the destroy below runs
  // right after the garbage.
  EXPECT_EQ(aLink_AwaitFirst(id, anyPacket, nullptr, 30000), nullptr);
  EXPECT_EQ(aLink_GetStatus(id), aLinkSyncing);
  ASSERT_EQ(aLink_Destroy(&id), aErrNone);
  Bytes expected = kSyncRequest;
  expected.insert(expected.end(), kStop.begin(), kStop.end());
  // The request goes out ahead of the stop, and nothing else comes before the close.
  EXPECT_EQ(peer->takeUntilClosed(), expected);
}

// Callers wait for the link to get back in step on its status, bounded, and can tell that
// an exchange ran since they last looked.
TEST_F(LinkTest, WaitForTheLinkToGetBackInStep) {
  const uint32_t before = aLink_GetSyncCount(id);
  EXPECT_EQ(aLink_AwaitRunning(id, 5000), aLinkRunning);
  peer->send({0x05});
  ASSERT_EQ(peer->take(kSyncRequest.size()), kSyncRequest);
  // The count only changes, so the test compares it for inequality and never for a particular
  // increment.
  EXPECT_NE(aLink_GetSyncCount(id), before);
  const auto start = Clock::now();
  // Still syncing after the full 50 ms, so the call returns the current status and not a failure
  // code.
  EXPECT_EQ(aLink_AwaitRunning(id, 50), aLinkSyncing);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));

  peer->send({0x08, 0x00, 0x08, 0x00});
  EXPECT_EQ(aLink_AwaitRunning(id, 30000), aLinkRunning);
  const uint32_t inStep = aLink_GetSyncCount(id);
  EXPECT_NE(inStep, before);
  peer->send({0x0C, 0x01, 0x77});
  EXPECT_EQ(payloadOf(aLink_AwaitFirst(id, anyPacket, nullptr, 5000)), (Bytes{0x0C, 0x01, 0x77}));
  EXPECT_EQ(aLink_GetSyncCount(id), inStep) << "good traffic is no exchange";
  // An unknown id reads as a count of 0 and as no stream, without waiting.
  EXPECT_EQ(aLink_GetSyncCount(0x7FFFFFF0), 0u);
  EXPECT_EQ(aLink_AwaitRunning(0x7FFFFFF0, 10), aLinkNoStream);
}

TEST_F(LinkTest, BurstOfUnreadPacketsStaysBounded) {
  Bytes burst;
  // 10000 three-byte packets, 30000 bytes in all, none of which is read before the marker.
  for (int i = 0; i < 10000; i++) {
    const Bytes packet = {0x08, 0x01, uint8_t(i)};
    burst.insert(burst.end(), packet.begin(), packet.end());
  }
  peer->send(burst);
  peer->send({0x0A, 0x01, 0x55});
  const uint8_t marker = 0x0A;
  EXPECT_EQ(payloadOf(aLink_AwaitFirst(id, fromAddress, &marker, 30000)),
            (Bytes{0x0A, 0x01, 0x55}));
  // At most 20 packets remain once the marker is taken, so older unread packets were dropped, and
  // the status shows this is not a link fault.
  EXPECT_LE(aLink_DrainPackets(id, anyPacket, nullptr), 20u);
  EXPECT_EQ(aLink_GetStatus(id), aLinkRunning);
}

TEST_F(LinkTest, DisconnectedPeerGivesStreamErrorNotAHang) {
  peer->closeListener();  // so that the host's reconnection is refused
  peer->disconnect();
  // Once the status is a stream error, waits return at once and puts fail with aErrConnection
  // instead of blocking.
  ASSERT_TRUE(waitForStatus(id, aLinkStreamError));
  const auto start = Clock::now();
  EXPECT_EQ(aLink_AwaitFirst(id, anyPacket, nullptr, 30000), nullptr);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(putPacket(id, 0x08, {0x01}), aErrConnection);
  EXPECT_EQ(aLink_Destroy(&id), aErrNone);
}

// A module that restarts closes its end while it would still take a new connection; the
// link must show the loss, or a caller waiting for the module to go would wait forever.
TEST_F(LinkTest, PeerClosingItsEndIsALostLink) {
  peer->disconnect();
  ASSERT_TRUE(waitForStatus(id, aLinkStreamError));
  // Unlike the test above, the listener stays open here, so a reconnecting link would show up as a
  // pending connection within 100 ms.
  EXPECT_FALSE(peer->hasPendingConnection(100)) << "the link must not reconnect by itself";
  EXPECT_EQ(putPacket(id, 0x08, {0x01}), aErrConnection);
}

// Another port at the same address is another module (behind a gateway, say): a link of its own.
TEST_F(LinkTest, SecondCreateSharesTheLinkOnlyAtTheSamePort) {
  aLinkID second = aLink_CreateTCPIP(peer->address(), peer->port());
  // The same address and port give back the same id and make no new connection.
  EXPECT_EQ(second, id);
  EXPECT_FALSE(peer->hasPendingConnection(100));

  char address[INET_ADDRSTRLEN];
  const uint32_t sameAddress = peer->address();
  inet_ntop(AF_INET, &sameAddress, address, sizeof(address));
  // Same address, different port: a separate link with its own start packet.
  ScriptedModulePeer neighbour(address);
  aLinkID other = aLink_CreateTCPIP(neighbour.address(), neighbour.port());
  EXPECT_NE(other, id);
  ASSERT_TRUE(neighbour.accept());
  EXPECT_EQ(neighbour.take(kStart.size()), kStart);
  ASSERT_EQ(putPacket(other, 0x08, {0x02}), aErrNone);
  EXPECT_EQ(neighbour.take(3), (Bytes{0x08, 0x01, 0x02}));
  ASSERT_EQ(aLink_Destroy(&other), aErrNone);

  // Destroying one of the two handles leaves the shared link running, and only the last destroy
  // sends the stop.
  ASSERT_EQ(aLink_Destroy(&second), aErrNone);
  EXPECT_EQ(aLink_GetStatus(id), aLinkRunning);
  ASSERT_EQ(putPacket(id, 0x08, {0x01}), aErrNone);
  EXPECT_EQ(peer->take(3), (Bytes{0x08, 0x01, 0x01}));

  ASSERT_EQ(aLink_Destroy(&id), aErrNone);
  EXPECT_EQ(peer->takeUntilClosed(), kStop);
}

TEST_F(LinkTest, ResetReconnectsUnderTheSameIdentifier) {
  ASSERT_EQ(aLink_Reset(id), aErrNone);
  // Reset sends the stop and closes, then connects again to the same peer and keeps the id.
  EXPECT_EQ(peer->takeUntilClosed(), kStop);
  ASSERT_TRUE(peer->accept());
  EXPECT_EQ(peer->take(kStart.size()), kStart);
  ASSERT_TRUE(waitForStatus(id, aLinkRunning));
  peer->send({0x08, 0x01, 0x09});
  EXPECT_EQ(payloadOf(aLink_AwaitPacket(id, 5000)), (Bytes{0x08, 0x01, 0x09}));
}

TEST_F(LinkTest, UserFilterSeesEveryPacketFirst) {
  struct Seen {
    std::atomic<int> count{0};
  } seen;
  // Returning true consumes every packet, including the heartbeat. The counter is atomic because
  // the filter runs on the link's own thread while the test polls.
  auto consumeAll = [](const aPacket*, const void* reference) {
    static_cast<Seen*>(const_cast<void*>(reference))->count++;
    return true;
  };
  ASSERT_EQ(aLink_InstallUserPacketFilter(id, consumeAll, &seen), aErrNone);
  peer->send({0x06, 0x02, 0x00, 0x01});
  peer->send({0x08, 0x01, 0x02});
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (seen.count < 2 && Clock::now() < end) std::this_thread::yield();
  EXPECT_EQ(seen.count.load(), 2);
  EXPECT_TRUE(peer->takeWithin(50).empty());  // the consumed heartbeat got no answer
  EXPECT_EQ(aLink_GetPacket(id), nullptr);

  // A null filter removes it, so heartbeats are answered again and the counter stays at 2.
  ASSERT_EQ(aLink_InstallUserPacketFilter(id, nullptr, nullptr), aErrNone);
  peer->send({0x06, 0x02, 0x00, 0x01});
  EXPECT_EQ(peer->take(4), (Bytes{0x06, 0x02, 0x00, 0x03}));
  EXPECT_EQ(seen.count.load(), 2);
}

TEST_F(LinkTest, FilterCannotTearDownItsOwnLink) {
  struct Attempt {
    aLinkID id;
    std::atomic<int> reset{-1};
    std::atomic<int> destroy{-1};
    aLinkID afterDestroy = 0;
  } attempt;
  attempt.id = id;
  // Runs inside the link's packet handling. Both calls must refuse with aErrBusy, and the handle
  // given to destroy is left unchanged instead of being zeroed.
  auto selfDestruct = [](const aPacket*, const void* reference) {
    auto* a = static_cast<Attempt*>(const_cast<void*>(reference));
    a->reset = aLink_Reset(a->id);
    a->afterDestroy = a->id;
    a->destroy = aLink_Destroy(&a->afterDestroy);
    return true;
  };
  ASSERT_EQ(aLink_InstallUserPacketFilter(id, selfDestruct, &attempt), aErrNone);
  peer->send({0x08, 0x01, 0x01});
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (attempt.destroy < 0 && Clock::now() < end) std::this_thread::yield();
  ASSERT_EQ(aLink_InstallUserPacketFilter(id, nullptr, nullptr), aErrNone);
  EXPECT_EQ(attempt.reset.load(), aErrBusy);
  EXPECT_EQ(attempt.destroy.load(), aErrBusy);
  EXPECT_EQ(attempt.afterDestroy, id);
  EXPECT_EQ(aLink_GetStatus(id), aLinkRunning);
  peer->send({0x08, 0x01, 0x02});
  EXPECT_EQ(payloadOf(aLink_AwaitPacket(id, 5000)), (Bytes{0x08, 0x01, 0x02}));
}

TEST_F(LinkTest, PacketLogRecordsTrafficBothWays) {
  // Disabling or writing before any enable gives aErrNotReady, and a size of 0x4000001 is refused.
  EXPECT_EQ(aLink_PacketDebug_Disable(id), aErrNotReady);
  EXPECT_EQ(aLink_PacketDebug_Write(id, aLINK_LOG_TEXT, 1, kStart.data()), aErrNotReady);
  EXPECT_EQ(aLink_PacketDebug_SetLogSize(id, 0x4000001), aErrParam);
  ASSERT_EQ(aLink_PacketDebug_SetLogSize(id, 256), aErrNone);
  ASSERT_EQ(aLink_PacketDebug_Enable(id), aErrNone);
  // The size is fixed while the log is enabled.
  EXPECT_EQ(aLink_PacketDebug_SetLogSize(id, 512), aErrBusy);

  ASSERT_EQ(putPacket(id, 0x08, {0x11}), aErrNone);
  ASSERT_EQ(peer->take(3), (Bytes{0x08, 0x01, 0x11}));
  peer->send({0x08, 0x01, 0x22});
  ASSERT_NE(payloadOf(aLink_AwaitPacket(id, 5000)), Bytes{});

  // Both workers log on their own time, so collect until both entries are in.
  // The start packet may be there too when it was logged after the enable.
  std::set<std::pair<int, Bytes>> entries;
  const std::set<std::pair<int, Bytes>> wanted = {{aLINK_LOG_SENT, {0x08, 0x01, 0x11}},
                                                  {aLINK_LOG_RECEIVED, {0x08, 0x01, 0x22}}};
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (!std::includes(entries.begin(), entries.end(), wanted.begin(), wanted.end()) &&
         Clock::now() < end) {
    uint8_t direction = 0;
    uint8_t buffer[64];
    uint32_t length = sizeof(buffer);
    if (aLink_PacketDebug_Read(id, &direction, &length, buffer) == aErrNone) {
      entries.insert({direction, Bytes(buffer, buffer + length)});
    }
  }
  // Removes the start packet's entry in case the worker logged it after the enable.
  entries.erase({aLINK_LOG_SENT, kStart});
  EXPECT_EQ(entries, wanted);

  const uint8_t text[] = "START";
  // sizeof(text) counts the terminating NUL, so the entry read back can be checked with
  // EXPECT_STREQ.
  ASSERT_EQ(aLink_PacketDebug_Write(id, aLINK_LOG_TEXT, sizeof(text), text), aErrNone);
  uint8_t direction = 0;
  uint8_t buffer[64];
  uint32_t length = 2;
  // A 2-byte buffer is too small for the entry. The entry is not consumed, since the next read
  // with a larger buffer gets it.
  EXPECT_EQ(aLink_PacketDebug_Read(id, &direction, &length, buffer), aErrOverrun);
  length = sizeof(buffer);
  ASSERT_EQ(aLink_PacketDebug_Read(id, &direction, &length, buffer), aErrNone);
  EXPECT_EQ(direction, aLINK_LOG_TEXT);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "START");
  EXPECT_EQ(aLink_PacketDebug_Read(id, &direction, &length, buffer), aErrNotFound);

  // A disabled log records no more traffic.
  ASSERT_EQ(aLink_PacketDebug_Disable(id), aErrNone);
  ASSERT_EQ(putPacket(id, 0x08, {0x33}), aErrNone);
  ASSERT_EQ(peer->take(3), (Bytes{0x08, 0x01, 0x33}));
  // Allows the sending worker time to log, had it still been logging.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  length = sizeof(buffer);
  EXPECT_EQ(aLink_PacketDebug_Read(id, &direction, &length, buffer), aErrNotFound);
}

TEST(LinkTable, UnknownIdentifiersAreRefused) {
  const aLinkID unknown = 0x7FFFFFF0;
  EXPECT_EQ(aLink_GetStatus(unknown), aLinkNoStream);
  EXPECT_EQ(aLink_GetStatus(0), aLinkNoStream);
  aLinkID handle = unknown;
  // Even when refused, destroy zeroes the caller's handle.
  EXPECT_EQ(aLink_Destroy(&handle), aErrParam);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(aLink_Destroy(nullptr), aErrParam);
  EXPECT_EQ(aLink_Reset(unknown), aErrParam);
  EXPECT_EQ(putPacket(unknown, 0x08, {1}), aErrParam);
  EXPECT_EQ(aLink_GetPacket(unknown), nullptr);
  EXPECT_EQ(aLink_AwaitFirst(unknown, anyPacket, nullptr, 10), nullptr);
  EXPECT_EQ(aLink_DrainPackets(unknown, anyPacket, nullptr), 0u);
  EXPECT_EQ(aLink_InstallUserPacketFilter(unknown, anyPacket, nullptr), aErrParam);
  EXPECT_EQ(aLink_PacketDebug_Enable(unknown), aErrParam);
  EXPECT_EQ(aLink_PacketDebug_Write(unknown, 3, 0, nullptr), aErrParam);
}

TEST(LinkTable, UnreachableTcpModuleReportsStreamError) {
  // Bind a port and close it again so that nothing listens there.
  uint16_t port;
  uint32_t address;
  {
    // The scope closes the peer, so nothing listens at that address and port any more.
    ScriptedModulePeer gone(nextLoopbackAddress());
    port = gone.port();
    address = gone.address();
  }
  aLinkID id = aLink_CreateTCPIP(address, port);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(waitForStatus(id, aLinkStreamError));
  EXPECT_NE(aLink_GetStatus(id), aLinkRunning);
  EXPECT_EQ(aLink_Destroy(&id), aErrNone);
}

// A create that finds no module returns 0 instead of a link id.
TEST(LinkTable, UsbLinkToAbsentModuleFails) { EXPECT_EQ(aLink_CreateUSB(0x0BADF00D), 0u); }

// A caller's own stream: one end of a socket pair, the test holding the other.
struct PairStream {
  // Non-blocking one-byte read: no data gives aErrNotReady, while a closed peer (recv returns 0)
  // or any other error gives aErrConnection.
  static aErr get(uint8_t* byte, void* ref) {
    const ssize_t n = recv(*static_cast<int*>(ref), byte, 1, MSG_DONTWAIT);
    if (n == 1) return aErrNone;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return aErrNotReady;
    return aErrConnection;
  }
  static aErr write(const uint8_t* data, size_t length, void* ref) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE, and
    // a short write counts as aErrWrite.
    return ::send(*static_cast<int*>(ref), data, length, MSG_NOSIGNAL) == ssize_t(length)
               ? aErrNone
               : aErrWrite;
  }
  static aErr put(const uint8_t* byte, void* ref) { return write(byte, 1, ref); }
  // The link closes fds[0] through this callback, which is why the destructor closes only fds[1].
  static aErr remove(void* ref) {
    close(*static_cast<int*>(ref));
    return aErrNone;
  }

  PairStream() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    stream = aStream_Create(get, put, write, remove, &fds[0]);
  }
  ~PairStream() { close(fds[1]); }

  // Returns fewer than n bytes if the other end closes or recv fails.
  Bytes read(size_t n) {
    Bytes out(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t r = recv(fds[1], out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += size_t(r);
    }
    out.resize(got);
    return out;
  }

  int fds[2];
  aStream* stream;
};

TEST(LinkOverOwnStream, RunsUnsharedAndRefusesReset) {
  PairStream first;
  PairStream second;
  // Links over a caller's own streams are not shared, so the two creates give two ids.
  aLinkID a = aLink_Create(first.stream);
  aLinkID b = aLink_Create(second.stream);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(first.read(3), kStart);
  ASSERT_TRUE(waitForStatus(a, aLinkRunning));

  // Reset is refused for a link over a caller's stream, and the link keeps running.
  EXPECT_EQ(aLink_Reset(a), aErrParam);
  EXPECT_EQ(aLink_GetStatus(a), aLinkRunning);
  const uint8_t beat[] = {0x06, 0x02, 0x00, 0x10};
  ASSERT_EQ(::send(first.fds[1], beat, sizeof(beat), 0), ssize_t(sizeof(beat)));
  EXPECT_EQ(first.read(4), (Bytes{0x06, 0x02, 0x00, 0x12}));

  // The peer going away is a stream error, not a hang.
  close(second.fds[1]);
  // Closing the test's end makes get return aErrConnection, which the link reports as a stream
  // error.
  second.fds[1] = -1;
  EXPECT_TRUE(waitForStatus(b, aLinkStreamError));

  EXPECT_EQ(aLink_Destroy(&a), aErrNone);
  // Destroy writes the stop through the stream before removing it.
  EXPECT_EQ(first.read(3), kStop);
  EXPECT_EQ(aLink_Destroy(&b), aErrNone);
  EXPECT_EQ(aLink_Create(nullptr), 0u);
}

TEST(LinkOverOwnStream, CallersWaitingDuringDestroyAreReleased) {
  PairStream pair;
  aLinkID id = aLink_Create(pair.stream);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitForStatus(id, aLinkRunning));
  std::atomic<int> done{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; i++) {
    waiters.emplace_back([&] {
      aPacket* packet = aLink_AwaitFirst(id, anyPacket, nullptr, 60000);
      aPacket_Destroy(&packet);
      done++;
    });
  }
  // Gives the four waiters time to begin their 60 s waits, so the destroy has to release them
  // early for every join to finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  aLinkID doomed = id;
  EXPECT_EQ(aLink_Destroy(&doomed), aErrNone);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(done.load(), 4);
}

// The stream refuses a write while reads go on as before: a caller waiting for the answer to
// that packet is let go at once, and the link takes nothing more.
TEST(LinkOverOwnStream, AWriteTheStreamRefusesIsAStreamError) {
  PairStream pair;
  aLinkID id = aLink_Create(pair.stream);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitForStatus(id, aLinkRunning));
  EXPECT_EQ(pair.read(3), kStart);
  // Only the link's end stops writing, so its reads continue and just the write of the put below
  // fails.
  ASSERT_EQ(shutdown(pair.fds[0], SHUT_WR), 0);
  auto waited = std::async(std::launch::async, [&] {
    const auto start = Clock::now();
    aPacket* answer = aLink_AwaitFirst(id, anyPacket, nullptr, 20000);
    aPacket_Destroy(&answer);
    return Clock::now() - start;
  });
  // The put itself reports aErrNone; the failed write shows up afterwards in the status and in the
  // waiter's early return.
  EXPECT_EQ(putPacket(id, 0x08, {0x01}), aErrNone);
  EXPECT_LT(waited.get(), std::chrono::seconds(5));
  EXPECT_EQ(aLink_GetStatus(id), aLinkStreamError);
  EXPECT_EQ(putPacket(id, 0x08, {0x02}), aErrConnection);
  EXPECT_EQ(aLink_Destroy(&id), aErrNone);
}

}  // namespace
