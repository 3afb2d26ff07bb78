// Stream subscriptions end to end: a Module on a real TCP link to the virtual module, which
// streams the values a test sets up once the host enables them.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Entity.h"
#include "Eventually.h"
#include "Module.h"
#include "ModuleNode.h"
#include "StreamEntity.h"
#include "SystemClass.h"
#include "VirtualModuleFixture.h"

using Halvik::Zepric::EntityClass;
using Halvik::Zepric::Link;
using Halvik::Zepric::Module;
using Halvik::Zepric::SystemClass;
using virtualmodule::StreamedValue;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

namespace {

// The virtual module's address, used both for the device model and for the Module under test.
constexpr uint8_t kModule = 6;
constexpr uint8_t kEntity = 0x10;  // an entity class only the stream settings know of
// Passed in place of command, option, index or subindex to match any value.
constexpr uint8_t kAny = Link::STREAM_WILDCARD;

// Builds a value streamed under command kEntity. Subindex, length change and byte count keep their
// defaults unless a test sets them.
StreamedValue sValue(uint8_t option, uint8_t index, uint8_t type, uint32_t value) {
  StreamedValue streamed;
  streamed.command = kEntity;
  streamed.option = option;
  streamed.index = index;
  streamed.type = type;
  streamed.value = value;
  return streamed;
}

// What the callbacks of one subscription saw, in order, and on which threads.
class CallbackLog {
 public:
  // Static so that it fits Link::streamCallback as a plain function, and reference must point at a
  // CallbackLog. It records a copy of the payload and the calling thread under the lock, then
  // wakes waitFor.
  static aErr record(const aPacket* packet, void* reference) {
    auto* log = static_cast<CallbackLog*>(reference);
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->packets_.emplace_back(packet->data, packet->data + packet->length);
    log->threads_.insert(std::this_thread::get_id());
    log->changed_.notify_all();
    return aErrNone;
  }
  Link::streamCallback callback() { return record; }

  // Returns false if fewer than count packets arrived within bound, so a test's ASSERT fails
  // instead of hanging.
  bool waitFor(size_t count, milliseconds bound = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return packets_.size() >= count; });
  }
  std::vector<Bytes> packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  size_t count() const { return packets().size(); }
  std::set<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> packets_;
  std::set<std::thread::id> threads_;
};

// Wraps a recorded payload in a packet from kModule and returns its sample value. A payload that
// is not a valid sample adds a test failure and returns 0.
uint32_t sSampleValue(const Bytes& payload) {
  aPacket packet{};
  packet.check = aPACKET_CHECK;
  packet.address = kModule;
  packet.length = uint8_t(payload.size());
  std::copy(payload.begin(), payload.end(), packet.data);
  uint32_t value = 0;
  EXPECT_EQ(Link::getStreamSample(&packet, nullptr, &value, nullptr), aErrNone);
  return value;
}

class LinkStreamTest : public VirtualModuleTest {
 protected:
  // Starts the virtual module with the given streamed values, then connects a fresh Module to it
  // and takes its link into link_.
  void connect(const std::string& address, std::vector<StreamedValue> values) {
    virtualmodule::DeviceModel device;
    device.moduleAddress = device.routerAddress = kModule;
    device.streams.values = std::move(values);
    start(address, device);
    module_ = std::make_unique<Module>(kModule, 0);
    ASSERT_EQ(module_->connectFromSpec(spec_), aErrNone);
    link_ = module_->getLink();
  }
  // The Module is destroyed before the virtual module is stopped and while logs_ still exists, so
  // its callback thread cannot reach a destroyed log.
  void TearDown() override {
    module_.reset();
    VirtualModuleTest::TearDown();
  }

  void settings(const std::function<void(virtualmodule::StreamSettings&)>& change) {
    core_->withModule(kModule,
                      [&](virtualmodule::ModuleNode& node) { change(node.device().streams); });
  }
  // In the tests below, one round sends each configured value once, and each further round raises
  // a value by one: 20 rounds from 100 give 100 to 119.
  void burst(unsigned rounds) {
    settings([&](virtualmodule::StreamSettings& s) { s.burst = rounds; });
  }
  // Reads the stream handler's set of enabled streams. Each entry packs module, command, option
  // and index a byte each, so module 6, entity 0x10, option 5, index 1 is 0x06100501.
  std::set<uint32_t> enabledAtModule() {
    std::set<uint32_t> enabled;
    core_->withModule(kModule, [&](virtualmodule::ModuleNode& node) {
      enabled = dynamic_cast<const virtualmodule::StreamEntity&>(
                    *node.handler(virtualmodule::kStreamCommand))
                    .enabled();
    });
    return enabled;
  }
  // The last payload sent to the module, or empty if nothing has been sent.
  Bytes lastRequest() {
    auto sent = payloadsTo(kModule);
    return sent.empty() ? Bytes{} : sent.back();
  }
  // Every active stream key on the link, subscriptions and learnt values alike, matched with
  // wildcards throughout.
  std::vector<uint64_t> rows() {
    return link_->filterActiveStreamKeys(kAny, kAny, kAny, kAny, kAny, true);
  }

  // A subscription's log outlives the test body: the module's callback thread may still be
  // calling into it until TearDown takes the module away.
  CallbackLog& newLog() { return logs_.emplace_back(); }

  // A deque, so the references returned by newLog stay valid as later logs are added.
  std::deque<CallbackLog> logs_;
  std::unique_ptr<Module> module_;
  Link* link_ = nullptr;
};

TEST_F(LinkStreamTest, SubscribingEnablesTheStreamAndCallbacksFollowInOrderOnTheirOwnThread) {
  connect("127.0.3.1", {sValue(5, 1, 3, 100)});
  CallbackLog& log = newLog();
  bool streaming = true;
  // Starts as true, so the check shows that isLinkStreaming wrote false before any subscription.
  ASSERT_EQ(link_->isLinkStreaming(kModule, &streaming), aErrNone);
  EXPECT_FALSE(streaming);

  // Subscribing sends a 0x5D request naming module, command, option and index. It carries 0x81
  // where the unsubscribing request below carries 0x82, and afterwards the module has exactly this
  // stream enabled.
  ASSERT_EQ(link_->registerStreamCallback(kModule, kEntity, 5, 1, true, log.callback(), &log),
            aErrNone);
  EXPECT_EQ(lastRequest(), (Bytes{0x5D, 0x81, 0x20, kModule, kEntity, 5, 1}));
  EXPECT_EQ(enabledAtModule(), (std::set<uint32_t>{0x06100501}));
  // isLinkStreaming asks the module; its request is the three bytes checked next.
  ASSERT_EQ(link_->isLinkStreaming(kModule, &streaming), aErrNone);
  EXPECT_TRUE(streaming);
  EXPECT_EQ(lastRequest(), (Bytes{0x5D, 0x41, 0x20}));

  // Twenty rounds give values 100 to 119 in order, with rising timestamps, all delivered on one
  // thread that is not the test's.
  burst(20);
  ASSERT_TRUE(log.waitFor(20));
  const auto packets = log.packets();
  uint64_t previous = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(sSampleValue(packets[i]), 100 + i);
    aPacket packet{};
    packet.check = aPACKET_CHECK;
    packet.length = uint8_t(packets[i].size());
    std::copy(packets[i].begin(), packets[i].end(), packet.data);
    uint64_t timestamp = 0;
    // Only the timestamp is wanted; null value and subindex pointers are accepted.
    Link::getStreamSample(&packet, &timestamp, nullptr, nullptr);
    EXPECT_GT(timestamp, previous);
    previous = timestamp;
  }
  ASSERT_EQ(log.threads().size(), 1u);
  EXPECT_NE(*log.threads().begin(), std::this_thread::get_id());

  // Unsubscribing needs no callback. It disables the stream at the module and leaves no row on the
  // link.
  ASSERT_EQ(link_->registerStreamCallback(kModule, kEntity, 5, 1, false, nullptr, nullptr),
            aErrNone);
  EXPECT_EQ(lastRequest(), (Bytes{0x5D, 0x82, 0x20, kModule, kEntity, 5, 1}));
  EXPECT_TRUE(enabledAtModule().empty());
  EXPECT_TRUE(rows().empty());
  // Addresses other than the connected module, here 7 and 255, are refused with aErrParam and add
  // no row.
  EXPECT_EQ(link_->registerStreamCallback(7, kEntity, 5, 1, true, nullptr, nullptr), aErrParam);
  EXPECT_EQ(link_->registerStreamCallback(255, kEntity, 5, 1, true, nullptr, nullptr), aErrParam);
  EXPECT_TRUE(rows().empty());

  // A Link that was never connected refuses subscriptions with aErrConfiguration and holds no
  // keys.
  Link unconnected("unconnected");
  EXPECT_EQ(unconnected.registerStreamCallback(kModule, kEntity, 5, 1, true, log.callback(), &log),
            aErrConfiguration);
  EXPECT_TRUE(unconnected.filterActiveStreamKeys(kAny, kAny, kAny, kAny, kAny, true).empty());
}

TEST_F(LinkStreamTest, EntityReadsOfStreamedValuesAreAnsweredFromTheTableFreshThenStale) {
  connect("127.0.3.2", {sValue(5, 1, 2, 0x1234), sValue(6, 1, 7, 0xCAFEF00D)});
  // Option 6 is streamed with subindex 3, so its key and its reads name subindex 3.
  settings([](virtualmodule::StreamSettings& s) { s.values[1].subindex = 3; });
  EntityClass entity;
  uint32_t value = 0;
  // Before init binds a module, enabling streams fails with aErrResource.
  EXPECT_EQ(entity.setStreamEnabled(true), aErrResource) << "no module bound yet";
  entity.init(module_.get(), kEntity, 1);
  CallbackLog& log = newLog();
  // Enabling the entity subscribes with a wildcard option; registering for option 5 then
  // subscribes that option alone.
  ASSERT_EQ(entity.setStreamEnabled(true), aErrNone);
  EXPECT_EQ(lastRequest(), (Bytes{0x5D, 0x81, 0x20, kModule, kEntity, kAny, 1}));
  ASSERT_EQ(entity.registerOptionCallback(5, true, log.callback(), &log), aErrNone);
  EXPECT_EQ(lastRequest(), (Bytes{0x5D, 0x81, 0x20, kModule, kEntity, 5, 1}));

  burst(1);
  ASSERT_TRUE(log.waitFor(1));
  // Option 6 has no callback, so its value is polled until the receive thread has stored it. This
  // read counts as the value's first read.
  ASSERT_TRUE(eventually(
      [&] { return link_->getStreamValue(kModule, kEntity, 6, 1, 3, &value) == aErrNone; }));
  EXPECT_EQ(value, 0xCAFEF00Du);
  const size_t sentBefore = payloadsTo(kModule).size();
  uint16_t word = 0;
  // The first read of a fresh value succeeds. A second read of the same sample reports
  // aErrStreamStale but still returns the stored value, and neither read sends anything.
  EXPECT_EQ(entity.getUEI16(5, &word), aErrNone);
  EXPECT_EQ(word, 0x1234);
  word = 0;
  EXPECT_EQ(entity.getUEI16(5, &word), aErrStreamStale);
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(entity.getUEI32(6, 3, &value), aErrStreamStale) << "read once already above";
  EXPECT_EQ(value, 0xCAFEF00Du);
  EXPECT_EQ(payloadsTo(kModule).size(), sentBefore) << "answered without traffic";

  // Option 7 is never streamed, so the table has no entry and getUEI32 asks the module, which
  // answers with an error. The request it sent is checked next.
  EXPECT_EQ(link_->getStreamValue(kModule, kEntity, 7, 1, 0, &value), aErrNotFound);
  EXPECT_EQ(entity.getUEI32(7, &value), aErrInvalidEntity) << "never streamed: asked the module";
  EXPECT_EQ(lastRequest(), (Bytes{kEntity, 0x47, 0x21}));

  // Prefilled so the result shows that getStreamStatus replaces the map's contents with only the
  // learnt values, keyed by full stream key.
  std::map<uint64_t, uint32_t> status = {{1, 1}};
  ASSERT_EQ(entity.getStreamStatus(&status), aErrNone);
  EXPECT_EQ(status, (std::map<uint64_t, uint32_t>{
                        {Link::createStreamKey(kModule, kEntity, 5, 1, 0), 0x1234},
                        {Link::createStreamKey(kModule, kEntity, 6, 1, 3), 0xCAFEF00D}}));
  // A null map is refused with aErrParam.
  EXPECT_EQ(link_->getStreamStatus(kModule, kEntity, 5, kAny, kAny, nullptr), aErrParam);
}

TEST_F(LinkStreamTest, EveryWildcardPatternLearnsTheExactRowsItCovers) {
  // Option 5 at index 1, option 7 at index 2 with subindex 9, and a system option.
  StreamedValue system = sValue(8, 0, 1, 0x11);
  system.command = 3;
  StreamedValue withSubindex = sValue(7, 2, 5, 0x22);
  withSubindex.subindex = 9;
  connect("127.0.3.3", {sValue(5, 1, 1, 0x33), withSubindex, system});
  const uint64_t optionFive = Link::createStreamKey(kModule, kEntity, 5, 1, 0);
  const uint64_t optionSeven = Link::createStreamKey(kModule, kEntity, 7, 2, 9);
  const uint64_t systemKey = Link::createStreamKey(kModule, 3, 8, 0, 0);
  // Each pattern learns only the values it covers. With index 0 only the system value (command 3,
  // option 8) matches, and a fully wildcard pattern learns all three.
  const struct Case {
    uint8_t command, option, index;
    std::set<uint64_t> learnt;
  } cases[] = {
      {kEntity, 5, 1, {optionFive}},
      {kEntity, kAny, 1, {optionFive}},
      {kEntity, 7, kAny, {optionSeven}},
      {kAny, 5, 1, {optionFive}},
      {kEntity, kAny, kAny, {optionFive, optionSeven}},
      {kAny, kAny, 0, {systemKey}},
      {kAny, 8, kAny, {systemKey}},
      {kAny, kAny, kAny, {optionFive, optionSeven, systemKey}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.command) << "/" << int(c.option) << "/" << int(c.index));
    CallbackLog& log = newLog();
    ASSERT_EQ(link_->registerStreamCallback(kModule, c.command, c.option, c.index, true,
                                            log.callback(), &log),
              aErrNone);
    // One round streams each configured value once, so the number of callbacks equals the number
    // of covered values.
    burst(1);
    ASSERT_TRUE(log.waitFor(c.learnt.size()));
    std::map<uint64_t, uint32_t> status;
    ASSERT_EQ(link_->getStreamStatus(kModule, kAny, kAny, kAny, kAny, &status), aErrNone);
    std::set<uint64_t> learnt;
    for (const auto& row : status) learnt.insert(row.first);
    EXPECT_EQ(learnt, c.learnt);
    uint32_t value = 0;
    // Each learnt key can be read back through its own fields, including subindex 9 for option 7.
    for (uint64_t key : c.learnt)
      EXPECT_EQ(
          link_->getStreamValue(kModule, Link::getStreamKeyElement(key, Link::STREAM_KEY_CMD),
                                Link::getStreamKeyElement(key, Link::STREAM_KEY_OPTION),
                                Link::getStreamKeyElement(key, Link::STREAM_KEY_INDEX),
                                Link::getStreamKeyElement(key, Link::STREAM_KEY_SUBINDEX), &value),
          aErrNone);
    // Unsubscribing removes the pattern's row and every value row it learnt.
    ASSERT_EQ(link_->registerStreamCallback(kModule, c.command, c.option, c.index, false, nullptr,
                                            nullptr),
              aErrNone);
    EXPECT_TRUE(rows().empty()) << "unsubscribing forgets what the pattern learnt";
    EXPECT_EQ(log.count(), c.learnt.size()) << "one call per streamed value";
  }
}

TEST_F(LinkStreamTest, InvalidSamplesAndBytesValuesQueueCallbacksButChangeNoValue) {
  // A copy of option 5 at index 1 whose packet is one byte longer, and a bytes value of 30 bytes
  // sent as two packets.
  StreamedValue tooLong = sValue(5, 1, 1, 0x22);
  tooLong.lengthChange = 1;
  StreamedValue bytes = sValue(9, 1, 4, 0x40);
  bytes.byteCount = 30;  // two packets
  connect("127.0.3.4", {sValue(5, 1, 1, 0x11), tooLong, bytes});
  CallbackLog& log = newLog();
  ASSERT_EQ(link_->registerStreamCallback(kModule, kEntity, kAny, 1, true, log.callback(), &log),
            aErrNone);
  burst(1);
  // Four callbacks arrive in this order: the valid sample, the over-long one and both bytes
  // packets.
  ASSERT_TRUE(log.waitFor(4));
  const auto packets = log.packets();
  EXPECT_EQ(packets[1].size(), 15u) << "the 8-bit sample one byte too long";
  EXPECT_EQ(packets[2].back(), 0x80);
  EXPECT_EQ(packets[3].back(), 0x01);
  uint32_t value = 0;
  // The over-long sample shares option 5 and index 1 but leaves the stored 0x11 unchanged, and the
  // bytes value is never stored.
  EXPECT_EQ(link_->getStreamValue(kModule, kEntity, 5, 1, 0, &value), aErrNone);
  EXPECT_EQ(value, 0x11u);
  EXPECT_EQ(link_->getStreamValue(kModule, kEntity, 9, 1, 0, &value), aErrNotFound);
  EXPECT_EQ(rows().size(), 2u) << "the subscription and the one valid value";
}

TEST_F(LinkStreamTest, DisablingTheLastSubscriptionLetsStreamPacketsReachTheInboundQueueAgain) {
  connect("127.0.3.5", {sValue(7, 1, 1, 0x77), sValue(5, 1, 1, 0x55)});
  // The module streams option 7 for someone else's asking, not through this link's table.
  const Bytes raw = {0x81, 0x20, kModule, kEntity, 7, 1};
  // Subscribes option 7 with a raw request, so the link's table knows nothing of it; the module's
  // reply is matched on 0x5D, 0xC1.
  ASSERT_EQ(link_->sendPacket(kModule, 0x5D, uint8_t(raw.size()), raw.data()), aErrNone);
  uint8_t match[] = {0x5D, 0xC1};
  uint8_t length = 2;
  uint8_t payload[28];
  ASSERT_EQ(link_->receivePacket(kModule, match, &length, payload), aErrNone);

  // While a subscription is active the link filters stream packets, so the option 7 sample is
  // taken by the filter instead of being queued for receivePacket.
  CallbackLog& log = newLog();
  ASSERT_EQ(link_->registerStreamCallback(kModule, kEntity, 5, 1, true, log.callback(), &log),
            aErrNone);
  burst(1);
  ASSERT_TRUE(log.waitFor(1));
  // Option 7 went out first in the round, so the filter has taken it by now.
  const uint8_t seven[] = {kEntity, 7, 0x41};
  length = 3;
  EXPECT_EQ(link_->receivePacket(kModule, seven, &length, payload), aErrTimeout)
      << "stream packets never reach the inbound queue while the filter is on";

  // Once the last subscription is gone, the next round's option 7 sample reaches receivePacket as
  // a 14-byte 8-bit sample (4 header, 8 timestamp, value and trailing byte). Option 5 no longer
  // calls back.
  ASSERT_EQ(link_->registerStreamCallback(kModule, kEntity, 5, 1, false, nullptr, nullptr),
            aErrNone);
  burst(1);
  length = 3;
  ASSERT_EQ(link_->receivePacket(kModule, seven, &length, payload), aErrNone);
  EXPECT_EQ(length, 14);
  EXPECT_EQ(log.count(), 1u);
}

TEST_F(LinkStreamTest, ARefusedSubscriptionLeavesNoRowKeepsTheOthersAndNeverCallsBack) {
  connect("127.0.3.6", {sValue(5, 1, 1, 0x55), sValue(7, 1, 1, 0x77)});
  CallbackLog& kept = newLog();
  ASSERT_EQ(link_->registerStreamCallback(kModule, kEntity, 5, 1, true, kept.callback(), &kept),
            aErrNone);
  // Streams continuously at 200 rounds a second, so kept keeps receiving calls through both cases.
  settings([](virtualmodule::StreamSettings& s) { s.roundsPerSecond = 200; });
  ASSERT_TRUE(kept.waitFor(1));

  const struct Case {
    const char* what;
    std::function<void(virtualmodule::StreamSettings&)> refuse;
    aErr answer;
  } cases[] = {
      {"error reply",
       [](virtualmodule::StreamSettings& s) {
         // The refusal key packs command, option and index a byte each, giving 0x100701 for option
         // 7 at index 1.
         s.refusals[kEntity << 16 | 7 << 8 | 1] = virtualmodule::ErrorCode::InvalidOption;
       },
       aErrInvalidOption},
      // The module streams at once but its answer is lost: samples arrive during the wait.
      {"no reply", [](virtualmodule::StreamSettings& s) { s.controlUnanswered = true; },
       aErrTimeout},
  };
  for (const Case& c : cases) {
    settings(c.refuse);
    CallbackLog& refused = newLog();
    EXPECT_EQ(
        link_->registerStreamCallback(kModule, kEntity, 7, 1, true, refused.callback(), &refused),
        c.answer)
        << c.what;
    // Neither refusal leaves a row for option 7, and option 5 keeps its subscription row and its
    // learnt value.
    EXPECT_TRUE(link_->filterActiveStreamKeys(kModule, kEntity, 7, 1, kAny, true).empty())
        << c.what;
    EXPECT_EQ(link_->filterActiveStreamKeys(kModule, kEntity, 5, 1, kAny, true).size(), 2u)
        << c.what << ": the other subscription and its learnt value stay";
    // Calls queued before the refusal are behind these in the queue.
    const size_t seen = kept.count();
    ASSERT_TRUE(kept.waitFor(seen + 3)) << c.what;
    EXPECT_EQ(refused.count(), 0u) << c.what;
    // Clears both refusals so the next case starts with a module that accepts.
    settings([](virtualmodule::StreamSettings& s) {
      s.refusals.clear();
      s.controlUnanswered = false;
    });
  }
}

TEST_F(LinkStreamTest, WhileTheFirstCallbackIsBlockedThe500thPendingCallIsDropped) {
  connect("127.0.3.7", {sValue(5, 1, 3, 100)});
  SystemClass system;
  // Used below to show that ordinary requests still get replies while a callback is blocked.
  system.init(module_.get(), 0);
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool open = false;
  struct Blocking {
    CallbackLog log;
    std::function<void()> holdFirst;
  } blocking;
  // Holds the first call until the gate opens; the 20 s bound keeps a failing test from hanging.
  blocking.holdFirst = [&] {
    std::unique_lock<std::mutex> lock(gateMutex);
    gateChanged.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
  };
  // Counts before recording, so only the very first call blocks.
  auto callback = [](const aPacket* packet, void* reference) {
    auto* self = static_cast<Blocking*>(reference);
    const bool first = self->log.count() == 0;
    CallbackLog::record(packet, &self->log);
    if (first) self->holdFirst();
    return aErrNone;
  };
  ASSERT_EQ(link_->registerStreamCallback(kModule, kEntity, 5, 1, true, callback, &blocking),
            aErrNone);

  // The first call is under way (and held) before the rest arrive: otherwise a slow callback
  // thread could take its first call only once the ring is full, and the test would depend on
  // when it did.
  burst(1);
  // One round first, and a wait until its call (value 100) is being held.
  ASSERT_TRUE(blocking.log.waitFor(1));
  // 600 more rounds bring values 101 to 700. The stored value reaching 700 shows that the receive
  // thread kept going.
  burst(600);
  uint32_t value = 0;
  ASSERT_TRUE(eventually([&] {
    link_->getStreamValue(kModule, kEntity, 5, 1, 0, &value);
    return value == 700;
  })) << "the receive thread goes on while the callback is blocked";
  uint8_t model = 0;
  EXPECT_EQ(system.getModel(&model), aErrNone) << "and replies still reach their callers";

  {
    // Set under the mutex so the waiting callback cannot miss the change.
    std::lock_guard<std::mutex> lock(gateMutex);
    open = true;
  }
  gateChanged.notify_all();
  // Besides the held call, 499 pending calls (values 101 to 599) were kept and values 600 to 700
  // were dropped. The final round's 701 then arrives as call 501.
  ASSERT_TRUE(blocking.log.waitFor(500));
  burst(1);
  ASSERT_TRUE(blocking.log.waitFor(501));
  const auto packets = blocking.log.packets();
  ASSERT_EQ(packets.size(), 501u);
  for (size_t i = 0; i < 500; ++i) ASSERT_EQ(sSampleValue(packets[i]), 100 + i) << i;
  EXPECT_EQ(sSampleValue(packets[500]), 701u) << "calls 501 to 601 were dropped";
}

TEST_F(LinkStreamTest, ACallbackMayUnsubscribeTheLastSubscriptionAndSubscribeAgain) {
  connect("127.0.3.8", {sValue(5, 1, 1, 1)});
  struct Context {
    Link* link;
    // Atomic because the callback thread writes it and the test thread reads it; -1 means not yet
    // written.
    std::atomic<int> answer{-1};
    CallbackLog log;
  } context;
  context.link = link_;
  auto unsubscribing = [](const aPacket* packet, void* reference) {
    auto* self = static_cast<Context*>(reference);
    // Only the first call unsubscribes, from the callback thread itself.
    if (self->log.count() == 0)
      self->answer =
          self->link->registerStreamCallback(kModule, kEntity, 5, 1, false, nullptr, nullptr);
    CallbackLog::record(packet, &self->log);
    return aErrNone;
  };
  ASSERT_EQ(link_->registerStreamCallback(kModule, kEntity, 5, 1, true, unsubscribing, &context),
            aErrNone);
  burst(1);
  ASSERT_TRUE(context.log.waitFor(1));
  EXPECT_EQ(context.answer, aErrNone);
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(enabledAtModule().empty());

  // A new subscription after the self-unsubscribe works, and the old callback gets no further
  // calls.
  CallbackLog& again = newLog();
  ASSERT_EQ(link_->registerStreamCallback(kModule, kEntity, 5, 1, true, again.callback(), &again),
            aErrNone);
  burst(2);
  ASSERT_TRUE(again.waitFor(2));
  EXPECT_EQ(context.log.count(), 1u);
}

TEST_F(LinkStreamTest, DestroyingTheModuleWhileSamplesArriveEndsCleanly) {
  connect("127.0.3.9", {sValue(5, 1, 1, 1), sValue(6, 1, 2, 2)});
  // A high rate keeps samples arriving while the module is being destroyed.
  settings([](virtualmodule::StreamSettings& s) { s.roundsPerSecond = 5000; });
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Each round after the first rebuilds the Module that the previous round destroyed.
    if (!module_) {
      module_ = std::make_unique<Module>(kModule, 0);
      ASSERT_EQ(module_->connectFromSpec(spec_), aErrNone);
      link_ = module_->getLink();
    }
    // slow lives only for this round, so no call may reach it after module_.reset().
    struct Context {
      Link* link;
      bool unsubscribe;
      CallbackLog log;
    } slow{link_, round % 2 == 1, {}};
    // A slow callback, and on odd rounds one that unsubscribes itself as the module goes.
    auto callback = [](const aPacket* packet, void* reference) {
      auto* self = static_cast<Context*>(reference);
      CallbackLog::record(packet, &self->log);
      // The sleep keeps calls pending on the callback thread when the module goes.
      std::this_thread::sleep_for(milliseconds(2));
      // On odd rounds the third call unsubscribes the wildcard pattern from inside the callback.
      if (self->unsubscribe && self->log.count() == 3)
        self->link->registerStreamCallback(kModule, kEntity, kAny, 1, false, nullptr, nullptr);
      return aErrNone;
    };
    ASSERT_EQ(link_->registerStreamCallback(kModule, kEntity, kAny, 1, true, callback, &slow),
              aErrNone);
    ASSERT_TRUE(slow.log.waitFor(3));
    module_.reset();
    // The count read after reset must not change afterwards: no call runs once the module is gone.
    const size_t calls = slow.log.count();
    EXPECT_GE(calls, 3u);
    EXPECT_EQ(slow.log.count(), calls) << "no call after the module is gone";
  }
}

}  // namespace
