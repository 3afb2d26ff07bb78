/*
 * Drives the link protocol directly with byte slices and clock times, without any I/O. A sink of
 * five callbacks records each packet offered, delivered or answered, each synchronisation request
 * and each status change into the fixture's vectors, which the tests then compare with expected
 * bytes. Every callback finds the fixture again through the sink's reference pointer, so the
 * fixture must outlive the protocol, which TearDown destroys. Before feeding bytes, a test can set
 * consumeOffers, deliverResult and requestWritten to choose what the callbacks report back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "unix_link_protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kSyncRequest = {0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0, 0xAD, 0};

// Flattens a packet into address, length and then payload, which is the same layout as the byte
// stream fed in, so recorded packets compare directly with slices of the input.
Bytes serialForm(const aPacket* packet) {
  Bytes bytes(2u + packet->length);
  bytes[0] = packet->address;
  bytes[1] = packet->length;
  std::copy(packet->data, packet->data + packet->length, bytes.begin() + 2);
  return bytes;
}

// The protocol with everything it concludes written down, and no I/O at all.
class Protocol : public ::testing::Test {
 protected:
  void SetUp() override {
    // The initialiser follows the sink's field order, and `this` is the reference that every
    // static callback casts back through self.
    const aLinkProtocolSink sink = {this, offer, deliver, answer, requestSync, status};
    protocol = aLinkProtocol_Create(&sink);
    ASSERT_NE(protocol, nullptr);
  }
  void TearDown() override { aLinkProtocol_Destroy(&protocol); }

  // Tests that don't depend on time get the clock value 1000 ms; stall tests pass their own.
  void feed(const Bytes& bytes, uint64_t nowMs = 1000) {
    aLinkProtocol_Receive(protocol, bytes.data(), bytes.size(), nowMs);
  }

  static Protocol* self(void* reference) { return static_cast<Protocol*>(reference); }
  // The return value says whether the packet was taken here; ConsumedOffers shows that a true
  // return stops both the heartbeat answer and delivery.
  static bool offer(const aPacket* packet, void* reference) {
    self(reference)->offered.push_back(serialForm(packet));
    return self(reference)->consumeOffers;
  }
  // Any result other than aErrNone is reported as the status aLinkError (see
  // RefusedDeliveryIsALinkError).
  static aErr deliver(const aPacket* packet, void* reference) {
    self(reference)->delivered.push_back(serialForm(packet));
    return self(reference)->deliverResult;
  }
  static void answer(const aPacket* packet, void* reference) {
    self(reference)->answers.push_back(serialForm(packet));
  }
  // Returning false means the request was not written, so the exchange never began;
  // UnwrittenRequestIsRepeatedByTheNextByte relies on this.
  static bool requestSync(const uint8_t* request, size_t length, void* reference) {
    self(reference)->requests.push_back(Bytes(request, request + length));
    return self(reference)->requestWritten;
  }
  static void status(aLinkStatus value, void* reference) {
    self(reference)->statuses.push_back(value);
  }

  aLinkProtocol* protocol = nullptr;
  // By default offers pass through, delivery succeeds and requests count as written.
  bool consumeOffers = false;
  aErr deliverResult = aErrNone;
  bool requestWritten = true;
  std::vector<Bytes> offered, delivered, answers, requests;
  std::vector<aLinkStatus> statuses;
};

// The stream holds three packets of 4, 2 and 3 bytes. Offered and delivered are cleared for each
// split, but requests and statuses are not, so the checks after the loop cover all four splits at
// once.
TEST_F(Protocol, PacketsAreOfferedThenDeliveredWhoeverSplitsTheBytes) {
  const Bytes stream = {0x08, 0x02, 0x11, 0x22, 0x0A, 0x00, 0x0C, 0x01, 0x33};
  // Each split totals 9 bytes. {3, 6} cuts inside the first payload (08 02 11 | 22 ...), and {5,
  // 4} cuts between the second packet's address and its length.
  const std::vector<std::vector<size_t>> splits = {
      {9}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {3, 6}, {5, 4}};
  for (const auto& split : splits) {
    SCOPED_TRACE(::testing::PrintToString(split));
    offered.clear();
    delivered.clear();
    size_t at = 0;
    for (size_t piece : split) {
      feed(Bytes(stream.begin() + at, stream.begin() + at + piece));
      at += piece;
    }
    const std::vector<Bytes> packets = {{0x08, 0x02, 0x11, 0x22}, {0x0A, 0x00}, {0x0C, 0x01, 0x33}};
    EXPECT_EQ(offered, packets);
    EXPECT_EQ(delivered, packets);
  }
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(statuses.empty());
  // Only complete packets were fed, so there is no deadline left to wait for.
  EXPECT_EQ(aLinkProtocol_StallDeadline(protocol), UINT64_MAX);
}

// The answer's last byte is the beat's last byte plus two, wrapping past 0xFF: 0xFE gives 0x00 and
// 0xFF gives 0x01, at both addresses 0x06 and 0x10.
TEST_F(Protocol, HeartbeatsAreAnsweredAndGoNoFurther) {
  const struct {
    Bytes beat;
    Bytes answer;
  } cases[] = {
      {{0x06, 0x02, 0x00, 0x01}, {0x06, 0x02, 0x00, 0x03}},
      {{0x06, 0x02, 0x00, 0x02}, {0x06, 0x02, 0x00, 0x04}},
      {{0x10, 0x02, 0x00, 0xFE}, {0x10, 0x02, 0x00, 0x00}},
      {{0x10, 0x02, 0x00, 0xFF}, {0x10, 0x02, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    answers.clear();
    feed(c.beat);
    EXPECT_EQ(answers, std::vector<Bytes>{c.answer});
  }
  EXPECT_TRUE(delivered.empty());
  // Not heartbeats: command 1, or a third payload byte.
  feed({0x06, 0x02, 0x01, 0x00, 0x06, 0x03, 0x00, 0x01, 0x02});
  EXPECT_EQ(delivered,
            (std::vector<Bytes>{{0x06, 0x02, 0x01, 0x00}, {0x06, 0x03, 0x00, 0x01, 0x02}}));
  // answers still holds the last loop case's single answer, so a size of 1 shows that neither of
  // the two packets just fed was answered.
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(Protocol, ConsumedOffersAreNeitherAnsweredNorDelivered) {
  consumeOffers = true;
  feed({0x06, 0x02, 0x00, 0x01, 0x08, 0x01, 0x02});
  EXPECT_EQ(offered.size(), 2u);
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(delivered.empty());
}

TEST_F(Protocol, RefusedDeliveryIsALinkError) {
  deliverResult = aErrResource;
  feed({0x08, 0x01, 0x02});
  EXPECT_EQ(statuses, std::vector<aLinkStatus>{aLinkError});
}

// Each framing error asks for synchronisation with nothing of the broken bytes going further,
// and the exchange ends only on X 00 X 00 with one even, non-zero X.
TEST_F(Protocol, GarbageAsksForSynchronisationUntilTheModuleAnswersInStep) {
  const struct {
    const char* what;
    Bytes garbage;
  } garbage[] = {
      {"odd address", {0x05}},
      {"address query echoed", {0xAD}},
      {"zero address", {0x00}},
      {"length above 28", {0x08, 0x1D}},
  };
  // offered is never cleared in this loop, so the final empty check shows that no garbage byte and
  // no answer byte was offered in any case.
  for (const auto& g : garbage) {
    SCOPED_TRACE(g.what);
    requests.clear();
    statuses.clear();
    feed(g.garbage);
    EXPECT_EQ(requests, std::vector<Bytes>{kSyncRequest});
    EXPECT_EQ(statuses, std::vector<aLinkStatus>{aLinkSyncing});
    feed({0x08, 0x00, 0x08, 0x00});
    EXPECT_EQ(statuses, (std::vector<aLinkStatus>{aLinkSyncing, aLinkRunning}));
    EXPECT_TRUE(offered.empty());
  }
  feed({0x0C, 0x01, 0x77});
  EXPECT_EQ(delivered, (std::vector<Bytes>{{0x0C, 0x01, 0x77}}));
}

TEST_F(Protocol, WrongSynchronisationAnswersAskAgain) {
  const struct {
    const char* what;
    Bytes answer;
  } wrong[] = {
      {"different X", {0x08, 0x00, 0x0A}},
      {"odd X", {0x09}},
      {"zero X", {0x00}},
      {"no first zero", {0x08, 0x01}},
      {"no second zero", {0x08, 0x00, 0x08, 0x05}},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.what);
    // Each round starts a fresh exchange with the odd byte 0x05, and the request it draws is
    // cleared so that only the repeated request is counted.
    feed({0x05});
    requests.clear();
    statuses.clear();
    // The wrong answer leaves the exchange waiting; the next byte whatever it is asks again.
    feed(w.answer);
    feed({0x42});
    EXPECT_EQ(requests, std::vector<Bytes>{kSyncRequest});
    EXPECT_EQ(statuses, std::vector<aLinkStatus>{aLinkSyncing});
    // X is 0x0A here, so any even, non-zero X is accepted, not only 0x08.
    feed({0x0A, 0x00, 0x0A, 0x00});
    EXPECT_EQ(statuses.back(), aLinkRunning);
  }
}

// A stray byte before a reply: the rest of the reply came in before the request went out, so
// it answers nothing. Taken for an answer it could leave the exchange out of step with the
// module's answers for good, each of them asking again and drawing six more.
TEST_F(Protocol, BytesThatCameBeforeTheRequestAnswerNothing) {
  const struct {
    const char* what;
    Bytes reply;
  } cases[] = {
      {"build number", {0x02, 0x06, 0x49, 0xFF, 0x05, 0xEE, 0xAF, 0x6E}},
      {"load base", {0x02, 0x06, 0x5F, 0x00, 0x10, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    aLinkProtocol_Reset(protocol);
    requests.clear();
    statuses.clear();
    delivered.clear();
    Bytes stray = {0x05};
    stray.insert(stray.end(), c.reply.begin(), c.reply.end());
    feed(stray);
    // Twelve bytes: the first two pairs, 02 00 02 00, form the answer with X = 2, and the other
    // four pairs arrive as ordinary packets. That gives four deliveries and a single request.
    for (int answer = 0; answer < 6; ++answer) feed({0x02, 0x00});
    EXPECT_EQ(requests, std::vector<Bytes>{kSyncRequest});
    EXPECT_EQ(statuses, (std::vector<aLinkStatus>{aLinkSyncing, aLinkRunning}));
    EXPECT_EQ(delivered, std::vector<Bytes>(4, Bytes{0x02, 0x00}));
  }
}

TEST_F(Protocol, UnwrittenRequestIsRepeatedByTheNextByte) {
  requestWritten = false;
  feed({0x05});
  requestWritten = true;
  // The exchange never began, so even a right answer only asks again.
  feed({0x08});
  EXPECT_EQ(requests.size(), 2u);
  feed({0x08, 0x00, 0x08, 0x00});
  EXPECT_EQ(statuses.back(), aLinkRunning);
}

TEST_F(Protocol, StalledPacketOrAnswerAsksAgainAfterTheStallTime) {
  const struct {
    const char* what;
    Bytes partial;
  } stalls[] = {
      {"partial packet", {0x08, 0x03, 0x01}},
      {"partial answer", {0x05, 0x08, 0x00}},
  };
  for (const auto& s : stalls) {
    SCOPED_TRACE(s.what);
    aLinkProtocol_Reset(protocol);
    requests.clear();
    const size_t before = requests.size();
    feed(s.partial, 5000);
    const uint64_t deadline = aLinkProtocol_StallDeadline(protocol);
    // The deadline is one millisecond past the stall time after the last byte, fed at 5000.
    EXPECT_EQ(deadline, 5000u + aLINK_STALL_MS + 1);
    // In the "partial answer" case, 0x05 already drew one request, so asked is measured here
    // rather than assumed to be zero.
    aLinkProtocol_Tick(protocol, deadline - 1);
    const size_t asked = requests.size();
    aLinkProtocol_Tick(protocol, deadline);
    EXPECT_EQ(requests.size(), asked + 1);
    EXPECT_GT(requests.size(), before);
    // Still no answer: asked again one stall time after the request.
    EXPECT_EQ(aLinkProtocol_StallDeadline(protocol), deadline + aLINK_STALL_MS + 1);
    feed({0x08, 0x00, 0x08, 0x00}, deadline + 10);
    EXPECT_EQ(aLinkProtocol_StallDeadline(protocol), UINT64_MAX);
  }
  // A complete packet leaves nothing to wait for.
  const size_t asked = requests.size();
  // A whole two-byte packet, fed at time 1, leaves no deadline, so even a tick far later asks
  // nothing.
  feed({0x08, 0x00}, 1);
  aLinkProtocol_Tick(protocol, 100000);
  EXPECT_EQ(requests.size(), asked);
}

TEST_F(Protocol, ResetForgetsAHalfPacketAndTheExchange) {
  feed({0x08, 0x02, 0x01});
  aLinkProtocol_Reset(protocol);
  feed({0x0A, 0x01, 0x02});
  EXPECT_EQ(delivered, (std::vector<Bytes>{{0x0A, 0x01, 0x02}}));
  feed({0x05});
  aLinkProtocol_Reset(protocol);
  // Had the exchange survived the Reset, 0x0C 00 could have been taken as the start of an answer
  // rather than delivered.
  feed({0x0C, 0x00});
  EXPECT_EQ(delivered.back(), (Bytes{0x0C, 0x00}));
}

}  // namespace
