#include <gtest/gtest.h>

#include <time.h>

#include "unix_pacer.h"

namespace {

int64_t nowNs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct timespec at(int64_t ns) {
  return {time_t(ns / 1000000000LL), long(ns % 1000000000LL)};
}

}  // namespace

TEST(aPacer, LeadRisesOnLateWakeUpsFallsOnEarlyOnesAndStaysInItsBounds) {
  struct Case {
    int64_t lead, lateness, expected;
  } const cases[] = {
      {0, 50000, 9000},           // woke later than the lead: sleep less next time
      {50000, 10000, 49000},      // woke within the lead: sleep a little longer
      {50000, 50000, 49000},      // exactly on the lead counts as on time
      {500, 0, 0},                // never a negative lead, which would sleep past the deadline
      {195000, 5000000, 200000},  // a preempted wake-up raises the lead only to its cap
      {200000, 200001, 200000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(aPacer_NextLead(c.lead, c.lateness), c.expected)
        << "lead " << c.lead << ", lateness " << c.lateness;
}

TEST(aPacer, LeadSettlesWhereOneWakeUpInTenIsLater) {
  // Lateness spread evenly over 0..99 us: the 90th percentile is 90 us.
  int64_t lead = 0;
  for (int i = 0; i < 20000; i++) lead = aPacer_NextLead(lead, (i * 37 % 100) * 1000);
  EXPECT_GE(lead, 80000);
  EXPECT_LE(lead, 100000);
}

TEST(aPacer, NeverEndsBeforeItsDeadline) {
  // The pause is the wire spacing modules rely on: however early the learnt lead makes the
  // sleep end, the pause may not.
  aPacer pacer;
  aPacer_Init(&pacer);
  for (int i = 0; i < 300; i++) {
    const int64_t deadline = nowNs() + 1000000;
    const struct timespec end = at(deadline);
    aPacer_WaitUntil(&pacer, &end);
    ASSERT_GE(nowNs(), deadline) << "pause " << i << " with lead " << pacer.leadNs;
  }
  const int64_t past = nowNs() - 1000000;
  const struct timespec end = at(past);
  aPacer_WaitUntil(&pacer, &end);
  EXPECT_GE(nowNs(), past);
}
