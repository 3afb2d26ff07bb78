#include "TimerFloor.h"

#include <errno.h>
#include <sys/prctl.h>
#include <time.h>

namespace bench {

namespace {

long long nanoseconds(const struct timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

}  // namespace

double measuredPauseSeconds(int count) {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  long long total = 0;
  for (int i = 0; i < count; i++) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const long long end = nanoseconds(start) + 1000000;
    const struct timespec deadline = {time_t(end / 1000000000), long(end % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    struct timespec woke;
    clock_gettime(CLOCK_MONOTONIC, &woke);
    total += nanoseconds(woke) - nanoseconds(start);
  }
  return count > 0 ? double(total) / count / 1e9 : 0;
}

}  // namespace bench
