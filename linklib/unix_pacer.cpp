#include "unix_pacer.h"

#include <errno.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// Steps of the lead's estimate: up nine times as far as down puts it where one wake-up in ten
// is later than the lead, whatever the machine's spread.
#define aPACER_STEP_UP_NS 9000
#define aPACER_STEP_DOWN_NS 1000
// A machine that wakes later than this is too loaded for a clock wait to help: one preempted
// wake-up must not leave the thread spinning for milliseconds after every later packet.
#define aPACER_MAX_LEAD_NS 200000

static int64_t sNanoseconds(const struct timespec* t) {
  return static_cast<int64_t>(t->tv_sec) * 1000000000LL + t->tv_nsec;
}

static struct timespec sTimespec(int64_t ns) {
  struct timespec t;
  t.tv_sec = static_cast<time_t>(ns / 1000000000LL);
  t.tv_nsec = static_cast<long>(ns % 1000000000LL);
  return t;
}

static int64_t sNow(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return sNanoseconds(&now);
}

// Tells the core that this is a wait loop, so a sibling hyperthread gets the pipeline.
static void sRelax(void) {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

void aPacer_Init(aPacer* pacer) { pacer->leadNs = 0; }

int64_t aPacer_NextLead(int64_t leadNs, int64_t latenessNs) {
  const int64_t next =
      latenessNs > leadNs ? leadNs + aPACER_STEP_UP_NS : leadNs - aPACER_STEP_DOWN_NS;
  if (next < 0) return 0;
  return next > aPACER_MAX_LEAD_NS ? aPACER_MAX_LEAD_NS : next;
}

void aPacer_WaitUntil(aPacer* pacer, const struct timespec* end) {
  const int64_t endNs = sNanoseconds(end);
  const int64_t wakeNs = endNs - pacer->leadNs;
  const struct timespec wake = sTimespec(wakeNs);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {}
  int64_t now = sNow();
  pacer->leadNs = aPacer_NextLead(pacer->leadNs, now - wakeNs);
  while (now < endNs) {
    sRelax();
    now = sNow();
  }
}
