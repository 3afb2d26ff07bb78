#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "aTime.h"

namespace {

uint64_t sSteadyMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::atomic<int> sSignalsTaken{0};
void sTakeSignal(int) { sSignalsTaken++; }

}  // namespace

// Ticks are milliseconds of the clock that never jumps with the time of day: each reading lies
// between two readings of that clock taken around it.
TEST(aTime, TicksAreMillisecondsOfTheSteadyClock) {
  for (int i = 0; i < 100; i++) {
    const uint64_t before = sSteadyMs();
    const uint64_t ticks = aTime_GetMSTicks();
    const uint64_t after = sSteadyMs();
    ASSERT_LE(before, ticks);
    ASSERT_LE(ticks, after);
  }
}

// The whole time passes, in milliseconds, also past the sub-second pieces a sleep goes in.
// The upper bound only catches a sleep in the wrong unit; the machine may be slow.
TEST(aTime, SleepsTheWholeTime) {
  for (const uint64_t ms : {0u, 20u, 1100u}) {
    SCOPED_TRACE(ms);
    uint64_t start = sSteadyMs();
    EXPECT_EQ(aTime_MSSleep(ms), aErrNone);
    uint64_t slept = sSteadyMs() - start;
    EXPECT_GE(slept, ms);
    EXPECT_LT(slept, ms + 10000);
    start = sSteadyMs();
    osMSSleep(ms);
    slept = sSteadyMs() - start;
    EXPECT_GE(slept, ms);
    EXPECT_LT(slept, ms + 10000);
  }
}

// A signal handled in the middle of a sleep does not cut it short.
TEST(aTime, ASignalDoesNotCutASleepShort) {
  struct sigaction taken {};
  taken.sa_handler = sTakeSignal;  // no SA_RESTART: the sleep sees EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &taken, &previous), 0);
  sSignalsTaken = 0;
  itimerval timer{};
  timer.it_value.tv_usec = 100 * 1000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
  const uint64_t start = sSteadyMs();
  osMSSleep(400);
  const uint64_t slept = sSteadyMs() - start;
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(sSignalsTaken.load(), 1);
  EXPECT_GE(slept, 400u);
}
