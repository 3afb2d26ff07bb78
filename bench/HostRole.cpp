/*
 * Runs the host half of the link measurements. runHostRole picks a role, linkTo opens a serial or
 * TCP link, and idle or exchange measures it. Each phase is bracketed by two now() snapshots, and
 * report prints their differences as "key value" lines for the parent to read. The figures come
 * from getrusage for this whole process.
 */
#include "HostRole.h"

#include <arpa/inet.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "ChildProcess.h"
#include "SerialLine.h"
#include "aLink.h"

namespace bench {
namespace {

struct Usage {
  double cpu;     // seconds, user and system
  long switches;  // voluntary and involuntary context switches
  Clock::time_point at;
};

// Sums user and system CPU, and voluntary and involuntary switches, so each figure covers both
// kinds.
Usage now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw,
          Clock::now()};
}

// Prints three lines named after the phase, e.g. "quiet_seconds", "quiet_cpu" and
// "quiet_switches".
void report(const char* what, const Usage& from, const Usage& to) {
  const double seconds = std::chrono::duration<double>(to.at - from.at).count();
  std::printf("%s_seconds %.3f\n%s_cpu %.6f\n%s_switches %ld\n", what, seconds, what,
              to.cpu - from.cpu, what, to.switches - from.switches);
}

// Accepts no packet, so each await in idle ends only by its time-out.
bool neverMatches(const aPacket*, const void*) { return false; }

bool fromModule(const aPacket* packet, const void*) { return packet->address == 0x08; }

// A link's status has no event to wait on; its start takes milliseconds.
bool awaitRunning(aLinkID id) {
  // Polls up to 5000 times with a 1 ms sleep, so it gives up after at least five seconds; the
  // final check decides the result.
  for (int i = 0; i < 5000 && aLink_GetStatus(id) != aLinkRunning; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return aLink_GetStatus(id) == aLinkRunning;
}

// Sets *next to the first argument after the transport's own: 3 for serial (PATH at a[2]), 4 for
// TCP (ADDRESS, PORT). Returns 0 when the serial stream cannot be made.
aLinkID linkTo(const std::vector<std::string>& a, size_t* next) {
  if (a[1] == "serial") {
    aStream* stream = nullptr;
    if (aStream_CreateSerial(a[2].c_str(), aSerial_Baud115200, false, aSerial_8Bits,
                             aSerial_1StopBit, &stream) != aErrNone)
      return 0;
    *next = 3;
    return aLink_Create(stream);
  }
  in_addr address{};
  inet_pton(AF_INET, a[2].c_str(), &address);
  *next = 4;
  return aLink_CreateTCPIP(address.s_addr, uint32_t(std::stoul(a[3])));
}

// Connected and quiet: first with nobody waiting on the link, then with a caller waiting for
// an answer that never comes, the way a probe of an absent module waits.
int idle(const std::vector<std::string>& a) {
  size_t next = 0;
  aLinkID id = linkTo(a, &next);
  if (id == 0 || !awaitRunning(id)) return 1;
  const auto window = std::chrono::duration<double>(std::stod(a[next]));
  Usage start = now();
  std::this_thread::sleep_for(window);
  report("quiet", start, now());
  start = now();
  // The loop checks the window only between awaits, so this phase can run over by up to one wait.
  while (Clock::now() - start.at < window) {
    aPacket* packet = aLink_AwaitFirst(id, neverMatches, nullptr, 1000);
    aPacket_Destroy(&packet);
  }
  report("awaiting", start, now());
  aLink_Destroy(&id);
  return 0;
}

int exchange(const std::vector<std::string>& a) {
  size_t next = 0;
  aLinkID id = linkTo(a, &next);
  if (id == 0 || !awaitRunning(id)) return 1;
  const long count = std::stol(a[next]);
  long answered = 0;
  const Usage start = now();
  for (long i = 0; i < count; i++) {
    // Three bytes, so that no request looks like a heartbeat when it comes back.
    const uint8_t payload[3] = {0x11, uint8_t(i >> 8), uint8_t(i)};
    // The payload carries the low 16 bits of i, e.g. i = 300 gives {0x11, 0x01, 0x2C}.
    aPacket* request = aPacket_CreateWithData(0x08, sizeof(payload), payload);
    aLink_PutPacket(id, request);
    aPacket_Destroy(&request);
    aPacket* answer = aLink_AwaitFirst(id, fromModule, nullptr, 1000);
    answered += answer != nullptr;
    aPacket_Destroy(&answer);
  }
  report("exchange", start, now());
  std::printf("exchange_answered %ld\n", answered);
  aLink_Destroy(&id);
  return 0;
}

}  // namespace

int runHostRole(const std::vector<std::string>& a) {
  if (a.size() >= 4 && a[0] == "idle" && a[1] == "serial") return idle(a);
  if (a.size() >= 5 && a[0] == "idle" && a[1] == "tcp") return idle(a);
  if (a.size() >= 2 && a[0] == "line") return runSerialLine(a[1]);
  if (a.size() >= 4 && a[0] == "exchange") {
    // Reorders the arguments so that linkTo sees "tcp" at a[1] and exchange finds COUNT at a[4].
    std::vector<std::string> tcp = {"exchange", "tcp", a[1], a[2], a[3]};
    return exchange(tcp);
  }
  // Unknown roles exit with 2, apart from the 1 that idle and exchange return when the link does
  // not come up.
  std::fprintf(stderr, "link-bench --host: unknown role\n");
  return 2;
}

}  // namespace bench
