#include <gtest/gtest.h>

#include <pty.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "ScriptedModulePeer.h"
#include "aStreamWait.h"

namespace {

// A stop signal as the link engine gives one.
struct StopSignal {
  StopSignal() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~StopSignal() { close(fd); }
  void raise() {
    const uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof(one)), ssize_t(sizeof(one)));
  }
  int fd;
};

// One transport with its far end: bytes sent from there become readable on the stream.
struct Transport {
  aStream* stream = nullptr;
  std::function<void(uint8_t)> send;
  std::function<void()> hangUp;
  std::shared_ptr<void> keep;  // the far end, alive as long as the transport
  ~Transport() {
    if (stream != nullptr) aStream_Destroy(&stream);
  }
};

std::unique_ptr<Transport> overSocket() {
  auto peer = std::make_shared<ScriptedModulePeer>("127.0.0.1");
  auto transport = std::make_unique<Transport>();
  EXPECT_EQ(aStream_CreateSocket(peer->address(), peer->port(), &transport->stream), aErrNone);
  EXPECT_TRUE(peer->accept());
  transport->send = [peer](uint8_t byte) { peer->send({byte}); };
  transport->hangUp = [peer] { peer->disconnect(); };
  transport->keep = peer;
  return transport;
}

struct Pty {
  int master = -1;
  int slave = -1;
  char name[128] = {0};
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

std::unique_ptr<Transport> overSerial() {
  auto pty = std::make_shared<Pty>();
  EXPECT_EQ(openpty(&pty->master, &pty->slave, pty->name, nullptr, nullptr), 0);
  auto transport = std::make_unique<Transport>();
  EXPECT_EQ(aStream_CreateSerial(pty->name, aSerial_Baud115200, false, aSerial_8Bits,
                                 aSerial_1StopBit, &transport->stream),
            aErrNone);
  transport->send = [pty](uint8_t byte) { ASSERT_EQ(write(pty->master, &byte, 1), 1); };
  transport->hangUp = [pty] {
    close(pty->master);
    pty->master = -1;
  };
  transport->keep = pty;
  return transport;
}

const struct {
  const char* name;
  std::unique_ptr<Transport> (*make)();
} kTransports[] = {{"socket", overSocket}, {"serial", overSerial}};

// Runs the wait on another thread and gives it a generous bound to end: a wait that should end
// on an event but sleeps on instead fails the test rather than hanging it.
aErr awaitWithin(aStream* stream, int stopFd, int32_t msTimeout) {
  auto waiting = std::async(std::launch::async,
                            [=] { return aStream_AwaitReadable(stream, stopFd, msTimeout); });
  if (waiting.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the wait did not end";
  }
  return waiting.get();
}

TEST(StreamWait, SleepsUntilInputTheStopOrTheTimeOut) {
  for (const auto& kind : kTransports) {
    SCOPED_TRACE(kind.name);
    auto transport = kind.make();
    ASSERT_NE(transport->stream, nullptr);
    StopSignal stop;
    uint8_t byte = 0;

    EXPECT_EQ(aStream_AwaitReadable(transport->stream, stop.fd, 20), aErrTimeout);
    EXPECT_EQ(aStream_Read(transport->stream, &byte, 1), aErrNotReady);

    auto waiting = std::async(
        std::launch::async, [&] { return aStream_AwaitReadable(transport->stream, stop.fd, -1); });
    transport->send(0x5A);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), aErrNone);
    // Readiness consumes nothing.
    ASSERT_EQ(aStream_Read(transport->stream, &byte, 1), aErrNone);
    EXPECT_EQ(byte, 0x5A);

    // A byte handed back is there at once, whatever the transport holds.
    ASSERT_EQ(aStreamBufferChar(transport->stream, 0x11), aErrNone);
    EXPECT_EQ(aStream_AwaitReadable(transport->stream, stop.fd, 0), aErrNone);
    ASSERT_EQ(aStream_Read(transport->stream, &byte, 1), aErrNone);

    stop.raise();
    EXPECT_EQ(awaitWithin(transport->stream, stop.fd, -1), aErrCancel);
  }
}

// A lost far end is readiness too: the read that follows reports it instead of the reader
// sleeping on a line that will never speak again.
TEST(StreamWait, HangUpWakesTheReaderToSeeTheError) {
  for (const auto& kind : kTransports) {
    SCOPED_TRACE(kind.name);
    auto transport = kind.make();
    ASSERT_NE(transport->stream, nullptr);
    StopSignal stop;
    transport->hangUp();
    EXPECT_EQ(awaitWithin(transport->stream, stop.fd, -1), aErrNone);
    uint8_t byte;
    const aErr read = aStream_Read(transport->stream, &byte, 1);
    EXPECT_NE(read, aErrNone);
    EXPECT_NE(read, aErrNotReady);
  }
}

// A caller's stream has no wait of its own: its reader is told to look again after a short
// while, and still hears the stop.
TEST(StreamWait, StreamWithoutAWaitIsLookedAtAgain) {
  auto get = [](uint8_t*, void*) { return aErrNotReady; };
  aStream* stream = aStream_Create(get, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(stream, nullptr);
  StopSignal stop;
  EXPECT_EQ(awaitWithin(stream, stop.fd, -1), aErrNone);
  stop.raise();
  EXPECT_EQ(awaitWithin(stream, stop.fd, -1), aErrCancel);
  EXPECT_EQ(aStream_AwaitReadable(nullptr, stop.fd, 0), aErrParam);
  aStream_Destroy(&stream);
}

}  // namespace
