/*
 * Tests the socket stream against Peer, a loopback listener on a port the system picks, standing
 * in for a module. A peer that closes in order makes every later read and write fail with
 * aErrConnection and no new connection is made, while after a reset a write reconnects and sends
 * its block again on the new connection. Further tests show a write that cannot finish fails,
 * creation failures null the handle, a handshake that never completes ends with aErrResource, and
 * a reader and a writer on separate threads keep working through a reconnect.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "HangingConnect.h"
#include "aStream.h"
#include "aStreamWait.h"
#include "aTime.h"

namespace {

// A TCP peer on 127.0.0.1 standing in for a module.
class Peer {
 public:
  // The address has port 0, so bind takes a free port, which getsockname then reads back; these
  // calls' results are not checked.
  explicit Peer(int backlog = 4) : backlog_(backlog) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listener_, backlog_);
  }
  ~Peer() {
    closeConnection();
    stopListening();
    for (int filler : fillers_) close(filler);
  }

  uint16_t port() const { return port_; }
  // Accepted connections take the listener's receive buffer size, so the connection fills after
  // few bytes.
  void shrinkReceiveBuffer() {
    int small = 4096;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  }
  bool connectionWaiting() {
    struct pollfd p = {listener_, POLLIN, 0};
    // POLLIN on a listener means a connection is waiting; the poll gives it 5 ms.
    return poll(&p, 1, 5) == 1;
  }
  int accept() {
    // Closes any earlier connection first, so the peer keeps only one.
    closeConnection();
    conn_ = ::accept(listener_, nullptr, nullptr);
    return conn_;
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(conn_, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
  }
  std::string receive(size_t n) {
    std::string got;
    char buf[256];
    while (got.size() < n) {
      // Stops at a close or an error, so it may return fewer than n bytes.
      ssize_t r = recv(conn_, buf, std::min(sizeof(buf), n - got.size()), 0);
      if (r <= 0) break;
      got.append(buf, r);
    }
    return got;
  }
  // An abortive close makes the stream's next operation see a reset, not an orderly end.
  void resetConnection() {
    struct linger abortive = {1, 0};
    // Lingering on with zero time makes close send a reset instead of an orderly end.
    setsockopt(conn_, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
    closeConnection();
  }
  void closeConnection() {
    if (conn_ >= 0) close(conn_);
    conn_ = -1;
  }
  void stopListening() {
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }
  // Connections nobody accepts fill the queue, so that a further connect waits for its
  // handshake until the host gives up on it.
  void fillAcceptQueue() {
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    // backlog + 1 connections, each of which must be made, so that with Peer(0) one connection
    // fills the queue.
    for (int i = 0; i <= backlog_; i++) {
      fillers_.push_back(socket(AF_INET, SOCK_STREAM, 0));
      ASSERT_EQ(connect(fillers_.back(), reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    }
  }

 private:
  int backlog_;
  int listener_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

class SocketStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Connect completes in the system's queue, so accepting after it still works.
    ASSERT_EQ(aStream_CreateSocket(htonl(INADDR_LOOPBACK), peer.port(), &stream), aErrNone);
    ASSERT_GE(peer.accept(), 0);
  }
  void TearDown() override {
    if (stream != nullptr) aStream_Destroy(&stream);
  }

  // Loopback delivery is quick but not synchronous; give bytes a bounded time to arrive.
  aErr readWithin(uint8_t* dst, size_t n) {
    aErr err = aErrNotReady;
    // Up to 400 tries 5 ms apart, about two seconds before giving up.
    for (int i = 0; i < 400 && err == aErrNotReady; i++) {
      err = aStream_Read(stream, dst, n);
      if (err == aErrNotReady) aTime_MSSleep(5);
    }
    return err;
  }

  Peer peer;
  aStream* stream = nullptr;
};

TEST_F(SocketStreamTest, CarriesBytesBothWays) {
  uint8_t byte;
  // Nothing was sent, so the read answers not-ready at once.
  EXPECT_EQ(aStream_Read(stream, &byte, 1), aErrNotReady);

  peer.send(std::string("\x02\x00\xAA", 3));
  uint8_t got[3];
  ASSERT_EQ(readWithin(got, 3), aErrNone);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 3), std::string("\x02\x00\xAA", 3));

  const uint8_t packet[] = {0x04, 0x02, 0x10, 0x20};
  ASSERT_EQ(aStream_Write(stream, packet, sizeof(packet)), aErrNone);
  ASSERT_EQ(aStream_Write(stream, packet, 1), aErrNone);
  // Both writes, the block and the single byte, arrive in order: five bytes.
  EXPECT_EQ(peer.receive(5), std::string("\x04\x02\x10\x20\x04", 5));
}

// A module that closes its end has gone (a restart, say), even when it would take a new
// connection: the stream must say so rather than quietly reconnect.
TEST_F(SocketStreamTest, PeerThatClosesIsALostConnection) {
  peer.closeConnection();
  uint8_t byte;
  // Waits until the close is seen; from then on the stream stays lost.
  EXPECT_EQ(readWithin(&byte, 1), aErrConnection);
  EXPECT_EQ(aStream_Read(stream, &byte, 1), aErrConnection);
  EXPECT_EQ(aStream_Write(stream, reinterpret_cast<const uint8_t*>("xy"), 2), aErrConnection);
  // The listener is still open, yet no new connection was made.
  EXPECT_FALSE(peer.connectionWaiting()) << "no new connection behind the caller's back";
  EXPECT_EQ(aStream_Destroy(&stream), aErrNone);
}

TEST_F(SocketStreamTest, BytesSentBeforeTheCloseAreStillRead) {
  peer.send("ab");
  peer.closeConnection();
  uint8_t got[2];
  // Bytes sent before the close are delivered first; only then is the connection reported lost.
  ASSERT_EQ(readWithin(got, 2), aErrNone);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 2), "ab");
  EXPECT_EQ(readWithin(got, 1), aErrConnection);
}

TEST_F(SocketStreamTest, PeerGoneForGoodIsAnErrorFromThenOn) {
  peer.stopListening();
  peer.closeConnection();
  uint8_t byte;
  EXPECT_EQ(readWithin(&byte, 1), aErrConnection);
  EXPECT_EQ(aStream_Read(stream, &byte, 1), aErrConnection);
  EXPECT_EQ(aStream_Write(stream, reinterpret_cast<const uint8_t*>("xy"), 2), aErrConnection);
  EXPECT_EQ(aStream_Destroy(&stream), aErrNone);
}

TEST_F(SocketStreamTest, WriteToResetPeerFailsWhenReconnectIsRefused) {
  peer.stopListening();
  peer.resetConnection();
  // With the listener closed the write's reconnect is refused, so it fails and the next read
  // agrees.
  aTime_MSSleep(20);  // let the reset arrive
  const uint8_t data[] = {1, 2, 3, 4};
  EXPECT_EQ(aStream_Write(stream, data, sizeof(data)), aErrConnection);
  uint8_t byte;
  EXPECT_EQ(aStream_Read(stream, &byte, 1), aErrConnection);
}

TEST_F(SocketStreamTest, WriteToResetPeerRestartsTheBlockOnTheNewConnection) {
  peer.resetConnection();
  aTime_MSSleep(20);
  const uint8_t data[] = {'w', 'h', 'o', 'l', 'e'};
  ASSERT_EQ(aStream_Write(stream, data, sizeof(data)), aErrNone);
  ASSERT_GE(peer.accept(), 0);
  // All five bytes reach the new connection, so the block was sent from its start after the reset.
  EXPECT_EQ(peer.receive(5), "whole");
}

TEST(SocketStreamWrite, PeerThatNeverReadsEndsTheWriteWithAnError) {
  Peer peer;
  peer.shrinkReceiveBuffer();
  aStream* stream = nullptr;
  ASSERT_EQ(aStream_CreateSocket(htonl(INADDR_LOOPBACK), peer.port(), &stream), aErrNone);
  ASSERT_GE(peer.accept(), 0);
  // 16 MiB to a peer that never reads through a small buffer: the write cannot finish and must
  // fail with aErrWrite.
  std::vector<uint8_t> block(16 * 1024 * 1024, 0x5A);
  EXPECT_EQ(aStream_Write(stream, block.data(), block.size()), aErrWrite)
      << "unsent bytes must not be reported as sent";
  aStream_Destroy(&stream);
}

TEST(SocketStreamCreate, FailuresHandOutNoStream) {
  Peer peer;
  uint16_t port = peer.port();
  peer.stopListening();
  // Unlike the file streams, a failed socket creation writes null to the handle.
  aStream* stream = reinterpret_cast<aStream*>(0x1);
  EXPECT_EQ(aStream_CreateSocket(htonl(INADDR_LOOPBACK), port, &stream), aErrResource);
  EXPECT_EQ(stream, nullptr);
  // A null handle pointer is a resource error.
  EXPECT_EQ(aStream_CreateSocket(htonl(INADDR_LOOPBACK), port, nullptr), aErrResource);
}

// A peer that never completes the handshake (here: a listener whose queue is full) must not
// hold the caller for the minutes the system would keep retrying.
TEST(SocketStreamCreate, HandshakeThatNeverCompletesGivesUp) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  // Backlog 0 fills the queue after few connections, so a later handshake never completes.
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<aStream*> queued;
  aStream* stream = nullptr;
  aErr err = aErrNone;
  std::atomic<bool> done{false};
  std::thread attempt([&] {
    // Fill the queue; the first refused handshake ends the loop.
    while (err == aErrNone && queued.size() < 8) {
      err = aStream_CreateSocket(htonl(INADDR_LOOPBACK), ntohs(a.sin_port), &stream);
      if (err == aErrNone) queued.push_back(stream);
    }
    done = true;
  });
  // Up to 600 sleeps of 100 ms, 60 seconds, before the attempt counts as hanging.
  for (int i = 0; i < 600 && !done; i++) aTime_MSSleep(100);  // far beyond the give-up time
  ASSERT_TRUE(done) << "connect still waiting";
  attempt.join();
  // The handshake that gave up is reported as aErrResource with a null handle.
  EXPECT_EQ(err, aErrResource);
  EXPECT_EQ(stream, nullptr);
  for (aStream* s : queued) aStream_Destroy(&s);
  close(listener);
}

// The link engine reads on one thread and writes on another while the connection may drop
// and be made again under them.
TEST(SocketStreamThreads, ReaderAndWriterSurviveAReconnect) {
  Peer peer;
  aStream* stream = nullptr;
  ASSERT_EQ(aStream_CreateSocket(htonl(INADDR_LOOPBACK), peer.port(), &stream), aErrNone);
  ASSERT_GE(peer.accept(), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> received{0};
  std::thread writer([&] {
    // Writes a packet every 2 ms for as long as the test runs.
    const uint8_t packet[] = {0x02, 0x01, 0x7F};
    while (!stop) {
      aStream_Write(stream, packet, sizeof(packet));
      aTime_MSSleep(2);
    }
  });
  std::thread reader([&] {
    uint8_t byte;
    // Counts each byte read; a read with nothing ready sleeps 1 ms before trying again.
    while (!stop) {
      if (aStream_Read(stream, &byte, 1) == aErrNone)
        received++;
      else
        aTime_MSSleep(1);
    }
  });

  EXPECT_EQ(peer.receive(3), std::string("\x02\x01\x7F", 3));
  peer.resetConnection();
  // After the reset one of the threads reconnects, and the peer accepts the new connection.
  ASSERT_GE(peer.accept(), 0) << "one side reconnected";
  std::string after = peer.receive(3);
  EXPECT_EQ(after.size(), 3u) << "the writer goes on over the new connection";
  peer.send("abc");
  for (int i = 0; i < 400 && received < 3; i++) aTime_MSSleep(5);
  stop = true;
  writer.join();
  reader.join();
  // The peer sent nothing before "abc", so exactly 3 bytes must have been read.
  EXPECT_EQ(received, 3);
  aStream_Destroy(&stream);
}

// While one side waits seconds for a reconnection's handshake, the other carries on: a read
// answers at once and a wait for input runs its own time-out.
TEST(SocketStreamThreads, AHangingReconnectHoldsUpNeitherReadNorWait) {
  // Backlog 0 with fillAcceptQueue leaves no room, so any reconnect's handshake hangs.
  Peer peer(0);
  aStream* stream = nullptr;
  ASSERT_EQ(aStream_CreateSocket(htonl(INADDR_LOOPBACK), peer.port(), &stream), aErrNone);
  ASSERT_GE(peer.accept(), 0);
  peer.fillAcceptQueue();
  peer.resetConnection();
  std::thread writer([&] {
    const uint8_t packet[] = {0x02, 0x01, 0x7F};
    // After the reset this write reconnects and stays in the hanging handshake.
    aStream_Write(stream, packet, sizeof(packet));
  });
  const bool hanging =
      eventually([&] { return hasHangingConnect(htonl(INADDR_LOOPBACK), peer.port()); });

  const auto start = std::chrono::steady_clock::now();
  uint8_t byte;
  EXPECT_EQ(aStream_Read(stream, &byte, 1), aErrNotReady);
  EXPECT_EQ(aStream_AwaitReadable(stream, -1, 20), aErrTimeout);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(hanging);
  // The reconnect must still be hanging, so the quick answers were not helped by it ending.
  EXPECT_TRUE(hasHangingConnect(htonl(INADDR_LOOPBACK), peer.port())) << "the reconnection ended";
  // Read and wait together must end within a second while the handshake still hangs.
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  // Joining waits for the writer's connect to end.
  writer.join();
  aStream_Destroy(&stream);
}

}  // namespace
