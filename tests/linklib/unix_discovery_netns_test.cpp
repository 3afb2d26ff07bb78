#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DatagramSender.h"
#include "Eventually.h"
#include "aDiscovery.h"

namespace {

// Addresses of the private namespace the wrapper makes; the request never leaves it.
constexpr const char* kHostSide = "10.77.0.1";
// Replies are sent only from this address, so expectSpec demands it as every spec's ipAddress; the
// address can only have come from the reply datagram.
constexpr const char* kModuleSide = "10.77.0.2";

// One captured request datagram: its bytes and its sender as dotted text.
struct Request {
  std::string bytes;
  std::string from;
};

// Plays the modules: joins the discovery group on both ends of the veth pair (multicast loop
// hands it the request sent from each) and answers the first request (or every one) with canned
// replies sent from the other address, so that a specifier's address can only have come from
// the datagram.
class Responder {
 public:
  // Any failed bind or group join leaves ok_ false. Tests call ok() before trusting the replies.
  explicit Responder(std::vector<std::string> replies, bool answerEvery = false)
      : replies_(std::move(replies)), answerEvery_(answerEvery) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(9888);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof(any)) == 0;
    // Joining the group on both interfaces lets the socket hear the request whichever address it
    // was sent from.
    for (const char* side : {kHostSide, kModuleSide}) {
      struct ip_mreq join = {};
      inet_pton(AF_INET, "232.2.2.2", &join.imr_multiaddr);
      inet_pton(AF_INET, side, &join.imr_interface);
      ok_ = ok_ && setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) == 0;
    }
    // The 50 ms receive timeout makes recvfrom return -1 regularly. The loop then rechecks stop_,
    // so the destructor's join does not hang on a silent network.
    struct timeval poll = {0, 50 * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &poll, sizeof(poll));

    replyFd_ = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in from = {};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, kModuleSide, &from.sin_addr);
    // The port is left as 0, so the kernel picks it; only the source address matters to the tests.
    ok_ = ok_ && bind(replyFd_, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0;
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set and the thread joined before the sockets close, so serve() never reads a
  // closed descriptor.
  ~Responder() {
    stop_ = true;
    thread_.join();
    close(fd_);
    close(replyFd_);
  }
  bool ok() const { return ok_; }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  int answered() const { return answered_; }

 private:
  // Every datagram is recorded, even ones that are not answered. requests() copies the list under
  // the lock because this thread keeps appending to it.
  void serve() {
    while (!stop_) {
      char buf[64];
      struct sockaddr_in src = {};
      socklen_t len = sizeof(src);
      ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&src), &len);
      if (n < 0) continue;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &src.sin_addr, text, sizeof(text));
      {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back({std::string(buf, n), text});
      }
      // By default only the first request gets replies, and later ones are just recorded.
      // answerEvery_ makes every request get a full set of replies.
      if (answered_ > 0 && !answerEvery_) continue;
      // Replies go to the requester's address but on port 9889, not to the port the request came
      // from.
      src.sin_port = htons(9889);
      for (const std::string& reply : replies_)
        sendto(replyFd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&src),
               sizeof(src));
      // answered_ is atomic because tests poll it from their own thread while this loop runs.
      answered_++;
    }
  }

  std::vector<std::string> replies_;
  bool answerEvery_;
  std::atomic<int> answered_{0};
  int fd_ = -1;
  int replyFd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// Each int is cast to char, so values above 0x7F keep their low 8 bits.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Module 6 on port 1234, serial number 0xD272031D, model 17.
const std::string kRouter =
    bytes({0x01, 0x06, 0xD2, 0x04, 0x1D, 0x03, 0x72, 0xD2, 0, 0, 0, 0, 0x11, 0, 0, 0});
// Module 8 on port 0x2345, serial 0x00C0FFEE, model 5, with trailing bytes ignored.
const std::string kSecond =
    bytes({0x00, 0x08, 0x45, 0x23, 0xEE, 0xFF, 0xC0, 0x00, 9, 9, 9, 9, 0x05, 9, 9, 9, 0x77, 0x77});
// Too short to carry serial number or model.
const std::string kShort = bytes({0x01, 0x0A, 0x10, 0x00, 0x42, 0x00});
// The serial bytes are all zero and the model is 13. It is listed first in the lookup test, so
// "first with a serial" must pass over it while a model-0 search returns it.
const std::string kNoSerial =
    bytes({0x01, 0x02, 0x50, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x0D, 0, 0, 0});

// Returns the address in network byte order as inet_pton writes it, the same form expectSpec
// compares ipAddress against.
uint32_t ip(const char* text) {
  struct in_addr a;
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

struct Collected {
  std::vector<linkSpec> specs;
  int stopAfter = -1;  // callback calls before it asks to stop; -1 never
  bool take = true;
};

// Every offered spec is copied, declined ones too. With stopAfter 1 the first push makes the size
// 1, 1 < 1 is false, and the search is told to stop.
bool collect(const linkSpec* spec, bool* success, void* ref) {
  auto* c = static_cast<Collected*>(ref);
  c->specs.push_back(*spec);
  *success = c->take;
  return c->stopAfter < 0 || static_cast<int>(c->specs.size()) < c->stopAfter;
}

// From a direct TCP/IP reply the module and router fields hold the same values: serial equals
// routerSerialNumber and the address equals routerAddress.
void expectSpec(const linkSpec& s, uint32_t serial, uint32_t address, uint32_t port,
                uint32_t model) {
  EXPECT_EQ(s.type, TCPIP);
  EXPECT_EQ(s.serialNumber, serial);
  EXPECT_EQ(s.routerSerialNumber, serial);
  EXPECT_EQ(s.moduleAddress, address);
  EXPECT_EQ(s.routerAddress, address);
  EXPECT_EQ(s.port, port);
  EXPECT_EQ(s.model, model);
  EXPECT_EQ(s.ipAddress, ip(kModuleSide));
}

class DiscoveryTest : public ::testing::Test {
 protected:
  // The test skips when UPDATER_NETNS is unset. It fails outright when the variable is set but an
  // interface outside the private range exists.
  void SetUp() override {
    if (getenv("UPDATER_NETNS") == nullptr)
      GTEST_SKIP() << "needs the private network namespace of tests/wrappers/run-in-netns.sh "
                      "(run through ctest as root); discovery multicast must not go out here";
    ASSERT_TRUE(onlyPrivateInterfaces())
        << "UPDATER_NETNS is set but this is not the private namespace: refusing to send "
           "discovery multicast";
  }

  // Discovery sends from every IPv4 interface, so every one must belong to the veth pair.
  static bool onlyPrivateInterfaces() {
    struct ifaddrs* list = nullptr;
    // If the interfaces cannot be listed, the namespace counts as not private.
    if (getifaddrs(&list) < 0) return false;
    bool onlyPrivate = true;
    for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
      bool loopback = a == INADDR_LOOPBACK;
      // The mask keeps the first three octets, so any 10.77.0.x address counts as part of the veth
      // pair.
      bool veth = (a & 0xFFFFFF00u) == 0x0A4D0000u;  // 10.77.0.0/24
      onlyPrivate = onlyPrivate && (loopback || veth);
    }
    freeifaddrs(list);
    return onlyPrivate;
  }
};

// Three replies give three specs in reply order. kRouter decodes as address 6 from byte 1, port
// 0x04D2 = 1234 from bytes 2-3 low byte first, serial 0xD272031D from bytes 4-7 low byte first,
// and model 0x11 = 17 from byte 12.
TEST_F(DiscoveryTest, RequestFromEachInterfaceAndRepliesBecomeSpecifiers) {
  Responder modules({kRouter, kSecond, kShort});
  ASSERT_TRUE(modules.ok());
  Collected found;
  EXPECT_EQ(aDiscovery_EnumerateModules(TCPIP, collect, &found), 3);

  ASSERT_EQ(found.specs.size(), 3u);
  expectSpec(found.specs[0], 0xD272031D, 6, 1234, 17);
  expectSpec(found.specs[1], 0x00C0FFEE, 8, 0x2345, 5);
  // Fields the reply did not carry are zero, not left over from the reply before.
  expectSpec(found.specs[2], 0x00000042, 10, 16, 255);

  std::vector<Request> requests = modules.requests();
  ASSERT_FALSE(requests.empty());
  std::set<std::string> sources;
  for (const Request& r : requests) {
    // Every request is 16 bytes: a first byte of 1 and fifteen zeros.
    EXPECT_EQ(r.bytes, bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    sources.insert(r.from);
  }
  EXPECT_EQ(sources, (std::set<std::string>{kHostSide, kModuleSide}))
      << "one request from every interface but loopback";
}

// The return value counts only specs the callback accepted. Stopping after one gives 1 though two
// replies came, and declining both gives 0 after two calls.
TEST_F(DiscoveryTest, CallbackStopsTheSearchAndCountsOnlyWhatItTook) {
  {
    Responder modules({kRouter, kSecond});
    Collected found;
    found.stopAfter = 1;
    EXPECT_EQ(aDiscovery_EnumerateModules(TCPIP, collect, &found), 1);
    EXPECT_EQ(found.specs.size(), 1u);
  }
  {
    Responder modules({kRouter, kSecond});
    Collected found;
    found.take = false;
    EXPECT_EQ(aDiscovery_EnumerateModules(TCPIP, collect, &found), 0);
    EXPECT_EQ(found.specs.size(), 2u);
  }
}

// Each case builds a fresh Responder because, by default, it answers only the first request, and
// each lookup is a new discovery run.
TEST_F(DiscoveryTest, LookupsTakeTheFirstMatch) {
  struct Case {
    const char* name;
    linkSpec* (*find)();
    bool found;
    uint32_t serial;
  };
  const Case cases[] = {
      {"by serial", [] { return aDiscovery_FindModule(TCPIP, 0x00C0FFEE); }, true, 0x00C0FFEE},
      {"first with a serial", [] { return aDiscovery_FindFirstModule(TCPIP); }, true, 0xD272031D},
      {"by model", [] { return aDiscovery_FindModuleByModel(TCPIP, 5); }, true, 0x00C0FFEE},
      {"any model", [] { return aDiscovery_FindModuleByModel(TCPIP, 0); }, true, 0},
      {"serial not seen", [] { return aDiscovery_FindModule(TCPIP, 0x12345678); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Responder modules({kNoSerial, kRouter, kSecond});
    linkSpec* spec = c.find();
    if (!c.found) {
      EXPECT_EQ(spec, nullptr);
      continue;
    }
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->serialNumber, c.serial);
    EXPECT_EQ(spec->ipAddress, ip(kModuleSide));
    // Lookups hand back a linkSpec that the caller releases with aLinkSpec_Destroy.
    EXPECT_EQ(aLinkSpec_Destroy(&spec), aErrNone);
  }
}

// Sent to an address no request went out from: to loopback, or to everyone.
TEST_F(DiscoveryTest, DatagramsThatAnswerNoRequestAreIgnored) {
  for (const char* destination : {"127.0.0.1", "255.255.255.255", "10.77.0.255"}) {
    SCOPED_TRACE(destination);
    Responder modules({kRouter});
    // The stray sender sends kSecond to port 9889 from kModuleSide at addresses no request came
    // from. Only kRouter, sent back to a requester, may become a spec.
    DatagramSender stray(destination, 9889, std::vector<uint8_t>(kSecond.begin(), kSecond.end()),
                         std::chrono::milliseconds(100), 30, kModuleSide);
    Collected found;
    EXPECT_EQ(aDiscovery_EnumerateModules(TCPIP, collect, &found), 1);
    ASSERT_EQ(found.specs.size(), 1u);
    expectSpec(found.specs[0], 0xD272031D, 6, 1234, 17);
    EXPECT_GT(stray.sent(), 0);
  }
}

// The request goes out from both addresses of the namespace and is answered from each.
TEST_F(DiscoveryTest, AModuleAnsweringSeveralRequestsIsFoundOnce) {
  // With answerEvery set, both requests of the run are answered, so each reply arrives at least
  // twice. Getting two specs, not four, shows that repeats are dropped.
  Responder modules({kRouter, kSecond}, true);
  Collected found;
  EXPECT_EQ(aDiscovery_EnumerateModules(TCPIP, collect, &found), 2);
  ASSERT_EQ(found.specs.size(), 2u);
  expectSpec(found.specs[0], 0xD272031D, 6, 1234, 17);
  expectSpec(found.specs[1], 0x00C0FFEE, 8, 0x2345, 5);
  EXPECT_GE(modules.answered(), 2);
}

// A second run starts while the first still listens for answers.
TEST_F(DiscoveryTest, TwoRunsAtOnceBothFindTheModules) {
  Responder modules({kRouter}, true);
  Collected first;
  std::thread firstRun([&] { aDiscovery_EnumerateModules(TCPIP, collect, &first); });
  // eventually waits until the responder has answered twice, that is both requests of the first
  // run, before the second run begins.
  EXPECT_TRUE(eventually([&] { return modules.answered() >= 2; }));
  Collected second;
  aDiscovery_EnumerateModules(TCPIP, collect, &second);
  firstRun.join();
  ASSERT_EQ(first.specs.size(), 1u);
  ASSERT_EQ(second.specs.size(), 1u);
  expectSpec(first.specs[0], 0xD272031D, 6, 1234, 17);
  expectSpec(second.specs[0], 0xD272031D, 6, 1234, 17);
}

// Started together, each run binds the reply port before any answer comes, and the kernel hands
// every answer to one socket alone: only runs that take turns all hear theirs.
TEST_F(DiscoveryTest, RunsStartedTogetherAllFindTheModules) {
  Responder modules({kRouter}, true);
  std::promise<void> go;
  // A shared_future lets all four threads wait on one promise, so they start discovery as close
  // together as possible.
  std::shared_future<void> started = go.get_future().share();
  std::vector<Collected> found(4);
  std::vector<std::thread> runs;
  for (Collected& run : found)
    runs.emplace_back([&started, &run] {
      started.wait();
      aDiscovery_EnumerateModules(TCPIP, collect, &run);
    });
  go.set_value();
  for (std::thread& run : runs) run.join();
  for (const Collected& run : found) {
    ASSERT_EQ(run.specs.size(), 1u);
    expectSpec(run.specs[0], 0xD272031D, 6, 1234, 17);
  }
}

TEST_F(DiscoveryTest, NoModulesFindsNothing) {
  Responder silent({});
  Collected found;
  EXPECT_EQ(aDiscovery_EnumerateModules(TCPIP, collect, &found), 0);
  EXPECT_TRUE(found.specs.empty());
  EXPECT_FALSE(silent.requests().empty()) << "the request still went out";
  // Type 7 names no transport, so the search reports 0.
  EXPECT_EQ(aDiscovery_EnumerateModules(static_cast<linkType>(7), collect, &found), 0);
}

}  // namespace
