/*
 * Times two ways of pausing until a deadline 1 ms ahead on CLOCK_MONOTONIC: clock_nanosleep and
 * aPacer_WaitUntil. meanSeconds runs one kind of pause count times, each from a freshly read
 * start, and averages the time from start to wake. Timer slack is set to 1 ns first so that the
 * kernel's slack does not lengthen the sleeps.
 */
#include "TimerFloor.h"

#include <errno.h>
#include <sys/prctl.h>
#include <time.h>

#include "unix_pacer.h"

namespace bench {

namespace {

long long nanoseconds(const struct timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

struct timespec inOneMillisecond(const struct timespec& start) {
  const long long end = nanoseconds(start) + 1000000;
  return {time_t(end / 1000000000), long(end % 1000000000)};
}

template <typename Pause>
double meanSeconds(int count, Pause pause) {
  long long total = 0;
  for (int i = 0; i < count; i++) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const struct timespec deadline = inOneMillisecond(start);
    pause(deadline);
    struct timespec woke;
    clock_gettime(CLOCK_MONOTONIC, &woke);
    total += nanoseconds(woke) - nanoseconds(start);
  }
  // A count of 0 gives 0 rather than a division by zero.
  return count > 0 ? double(total) / count / 1e9 : 0;
}

}  // namespace

PauseFigures measuredPauses(int count) {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  PauseFigures figures;
  figures.sleepSeconds = meanSeconds(count, [](const struct timespec& deadline) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
  });
  aPacer pacer;
  aPacer_Init(&pacer);
  figures.engineSeconds = meanSeconds(
      count, [&pacer](const struct timespec& deadline) { aPacer_WaitUntil(&pacer, &deadline); });
  return figures;
}

}  // namespace bench
