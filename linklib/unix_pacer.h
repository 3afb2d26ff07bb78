#ifndef _unix_pacer_H_
#define _unix_pacer_H_

#include <stdint.h>
#include <time.h>

// A timed pause that never ends before its deadline and ends as soon after it as the machine
// allows. A sleeping thread wakes late, by tens of microseconds on a quiet virtual machine and
// more on a loaded one, and after every packet of a firmware transfer that lateness adds to the
// wire's 1 ms spacing. The pacer learns how late this machine wakes it, sleeps that much less,
// and waits out the rest of the pause on the clock, which costs some tens of microseconds of a
// core per pause.
typedef struct aPacer {
  // How long before the deadline the sleep ends: the learnt 90th percentile of the wake-up
  // lateness, so that nine pauses in ten end on time and the rest are as late as any sleep.
  int64_t leadNs;
} aPacer;

void aPacer_Init(aPacer* pacer);

// Returns once CLOCK_MONOTONIC has reached `end`.
void aPacer_WaitUntil(aPacer* pacer, const struct timespec* end);

// The lead after one more sleep that woke `latenessNs` after it was due.
int64_t aPacer_NextLead(int64_t leadNs, int64_t latenessNs);

#endif
