// The virtual-module program as scripts and end-to-end tests run it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "UpdaterProcess.h"
#include "VirtualModuleProcess.h"
#include "WholeFile.h"

using virtualmodule::VirtualModuleProcess;
using Bytes = std::vector<uint8_t>;

namespace {

// UPDATER_BINARY_DIR is a string-literal macro joined to the suffix at compile time, so the path
// to the built program is fixed when the test is compiled.
const std::string kProgram = UPDATER_BINARY_DIR "/virtual-module";

// A connection to the module; -1 when it can't be made.
int connectTo(const std::string& address, uint16_t port) {
  // An IPv4 TCP socket; on any failure the descriptor is closed, so callers get either a connected
  // descriptor or -1.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &target.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) return fd;
  close(fd);
  return -1;
}

// Sends a request and collects up to the expected number of reply bytes, for five seconds.
Bytes exchange(int fd, const Bytes& request, size_t expected) {
  send(fd, request.data(), request.size(), 0);
  Bytes reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Each pass polls for at most 50 ms, so the five-second deadline is checked often; a poll
  // timeout or error just loops again until the deadline.
  while (reply.size() < expected && std::chrono::steady_clock::now() < deadline) {
    pollfd poller{fd, POLLIN, 0};
    if (poll(&poller, 1, 50) <= 0) continue;
    uint8_t buffer[64];
    // Asking for no more than the bytes still missing leaves any later data unread in the socket,
    // so the next exchange on the same connection starts at its own reply.
    const ssize_t n = recv(fd, buffer, expected - reply.size(), 0);
    // Zero means the module closed the connection and a negative value is an error; either ends
    // the read with whatever arrived, and the caller's comparison then shows the short reply.
    if (n <= 0) break;
    reply.insert(reply.end(), buffer, buffer + n);
  }
  return reply;
}

// Sends each request and collects the expected number of reply bytes for it.
std::vector<Bytes> converse(const std::string& address, uint16_t port,
                            const std::vector<std::pair<Bytes, size_t>>& exchanges) {
  const int fd = connectTo(address, port);
  std::vector<Bytes> replies;
  // With no connection the result is empty, which fails every comparison against the non-empty
  // expectations in the tests.
  if (fd < 0) return replies;
  // All requests share one connection and go out in order, each one only after the previous reply
  // has been collected or timed out.
  for (const auto& [request, expected] : exchanges)
    replies.push_back(exchange(fd, request, expected));
  close(fd);
  return replies;
}

}  // namespace

TEST(VirtualModuleProgram, ServesTheModulesItWasToldAboutAndStopsOnSigterm) {
  const std::string log = testing::TempDir() + "virtual-module-e2e.log";
  std::remove(log.c_str());
  // Port 0 is passed and the test connects to whatever module.port() reports; the reply from
  // address 4 comes from the extra module given with --module.
  VirtualModuleProcess module(
      kProgram,
      {"--address", "127.0.0.24", "--port", "0", "--serial", "40F5849A", "--model", "17",
       "--version", "2.1.5", "--build", "1234", "--module", "4:11112222:5", "--log", log});
  EXPECT_EQ(module.address(), "127.0.0.24");
  const auto replies = converse(module.address(), module.port(),
                                {{{0xAF, 1, 1, 0xAD, 0}, 2},
                                 {{2, 2, 0x49, 0xFF}, 8},
                                 {{2, 3, 0x03, 0x48, 0x20}, 6},
                                 {{2, 3, 0x03, 0x49, 0x20}, 9},
                                 {{2, 3, 0x03, 0x47, 0x20}, 9},
                                 {{4, 3, 0x03, 0x49, 0x20}, 9}});
  // Each reply traces back to the command line: 0x04 0xD2 is build 1234, 17 the model, 40 F5 84 9A
  // the serial, 0x21 0 0 5 the version 2.1.5, and 11 11 22 22 the extra module's serial from
  // 4:11112222:5.
  const std::vector<Bytes> expected = {
      {2, 0},
      {2, 6, 0x49, 0xFF, 0, 0, 0x04, 0xD2},
      {2, 4, 0x03, 0x08, 0x00, 17},
      {2, 7, 0x03, 0x09, 0x00, 0x40, 0xF5, 0x84, 0x9A},
      {2, 7, 0x03, 0x07, 0x00, 0x21, 0, 0, 5},
      {4, 7, 0x03, 0x09, 0x00, 0x11, 0x11, 0x22, 0x22},
  };
  EXPECT_EQ(replies, expected);
  // stop() must report exit status 0.
  EXPECT_EQ(module.stop(), 0);

  // The log is read only after stop(), when the module has exited and can write no more.
  const std::string text = ReadText(log);
  // Requests are logged after "> " and replies after "< " in upper-case hex, and the address
  // query's reply must be the very next line.
  EXPECT_NE(text.find("> AD 00 address query\n< 02 00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("< 04 07 03 09 00 11 11 22 22\n"), std::string::npos) << text;
}

// SIGUSR1 power-cycles the module: the host's connection drops, and the module serves the next.
TEST(VirtualModuleProgram, PowerCyclesOnSigusr1) {
  const std::string log = testing::TempDir() + "virtual-module-power.log";
  std::remove(log.c_str());
  VirtualModuleProcess module(kProgram, {"--address", "127.0.0.24", "--port", "0", "--log", log});
  const int fd = connectTo(module.address(), module.port());
  ASSERT_GE(fd, 0);
  // Answered: the module serves this connection (not one still waiting to be taken, which
  // the power cycle would not drop).
  const Bytes served = {2, 6, 0x49, 0xFF, 0, 0, 0, 1};
  ASSERT_EQ(exchange(fd, {2, 2, 0x49, 0xFF}, 8), served);
  ASSERT_EQ(kill(module.pid(), SIGUSR1), 0);
  pollfd poller{fd, POLLIN, 0};
  // The dropped connection shows as readability within five seconds; recv returning 0 then
  // confirms an orderly close rather than data.
  ASSERT_EQ(poll(&poller, 1, 5000), 1) << "the connection stayed up";
  uint8_t byte = 0;
  EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
  close(fd);

  // A new connection after the power cycle gets the same reply as before it.
  EXPECT_EQ(converse(module.address(), module.port(), {{{2, 2, 0x49, 0xFF}, 8}}),
            std::vector<Bytes>{served});
  EXPECT_EQ(module.stop(), 0);
  const std::string text = ReadText(log);
  EXPECT_NE(text.find("# power cycle\n"), std::string::npos) << text;
}

TEST(VirtualModuleProgram, KnobsFromTheCommandLine) {
  VirtualModuleProcess module(
      kProgram, {"--address", "127.0.0.24", "--port", "0", "--answer-absent", "--wrong-length",
                 "0x49", "--garbage-before-replies", "1"});
  // --garbage-before-replies 1 puts the stray 0x05 before the first reply, --wrong-length 0x49
  // makes that reply claim length 5 and lose a byte, and --answer-absent makes the unconfigured
  // address 8 answer with an error.
  const auto replies = converse(
      module.address(), module.port(),
      {{{2, 3, 0x03, 0x41, 0x20}, 7}, {{2, 2, 0x49, 0xFF}, 7}, {{8, 3, 0x03, 0x49, 0x20}, 6}});
  const std::vector<Bytes> expected = {
      {0x05, 2, 4, 0x03, 0x01, 0x00, 2},
      {2, 5, 0x49, 0xFF, 0, 0, 0},
      {8, 4, 0x03, 0x09, 0x80, 3},
  };
  EXPECT_EQ(replies, expected);
}

TEST(VirtualModuleProgram, RejectsBadOptionsWithUsage) {
  // Each bad command line must exit with status 2 and print both its own message and the usage
  // text.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--module", "3:1:1"}, "module addresses are even"},
      {{"--version", "2.1"}, "MAJOR.MINOR.PATCH"},
      {{"--port"}, "--port needs a value"},
  };
  UpdaterProcess runner;
  runner.SetProgram(kProgram);
  for (const auto& c : cases) {
    const ProcessResult result = runner.Run(c.first);
    EXPECT_EQ(result.status, 2) << c.second;
    EXPECT_NE(result.err.find(c.second), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usage: virtual-module"), std::string::npos);
  }
}

TEST(VirtualModuleProgram, ReportsAnAddressItCannotListenOn) {
  UpdaterProcess runner;
  runner.SetProgram(kProgram);
  const ProcessResult result = runner.Run({"--address", "192.0.2.1", "--port", "0"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("bind 192.0.2.1"), std::string::npos) << result.err;
}
