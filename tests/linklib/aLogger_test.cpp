/*
 * Tests aLogger, which, once enabled, calls a callback repeatedly on its own thread with a log
 * file and a reference value. sWriteTick records the reference and counts calls in atomics shared
 * with the test thread, and sCalledAtLeast polls that count through eventually. The tests cover
 * starting, stopping and restarting, appending to an existing file, refused arguments, and a
 * callback that tries to disable or destroy its own logger.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "Eventually.h"
#include "ScratchDir.h"
#include "WholeFile.h"
#include "aLogger.h"
#include "aTime.h"

namespace {

// Atomic because the logger thread writes these while the test thread reads them.
std::atomic<int> gCalls{0};
std::atomic<uint32_t> gReference{0};

void sWriteTick(aUnixFile* file, uint32_t reference) {
  gReference = reference;
  aFile_Printf(file, "tick %d\n", gCalls.fetch_add(1));
  aTime_MSSleep(1);
}

bool sCalledAtLeast(int times) {
  return eventually([&] { return gCalls.load() >= times; });
}

}  // namespace

TEST(aLogger, RunsTheCallbackUntilDisabled) {
  ScratchDir dir;
  const std::string path = dir / "packets.log";
  gCalls = 0;
  aLogger* logger = aLogger_Create(42, sWriteTick, path.c_str());
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(aLogger_Disable(logger), aErrNone);  // not running yet
  EXPECT_EQ(gCalls.load(), 0);

  ASSERT_EQ(aLogger_Enable(logger), aErrNone);
  EXPECT_EQ(aLogger_Enable(logger), aErrNone);  // one thread only
  EXPECT_TRUE(sCalledAtLeast(3));
  EXPECT_EQ(aLogger_Disable(logger), aErrNone);
  // Once Disable returns, the count must stay frozen; it is captured here and checked again after
  // a 5 ms sleep.
  const int stopped = gCalls.load();
  EXPECT_EQ(gReference.load(), 42u);
  // Unbuffered: everything written so far is already in the file.
  EXPECT_EQ(ReadText(path).find("tick " + std::to_string(stopped - 1) + "\n"),
            ReadText(path).size() - ("tick " + std::to_string(stopped - 1) + "\n").size());
  aTime_MSSleep(5);
  EXPECT_EQ(gCalls.load(), stopped);

  // It can be started again, and Destroy stops a running logger.
  ASSERT_EQ(aLogger_Enable(logger), aErrNone);
  // A call beyond the earlier count shows that the restarted thread is running.
  EXPECT_TRUE(sCalledAtLeast(stopped + 1));
  EXPECT_EQ(aLogger_Destroy(&logger), aErrNone);
  EXPECT_EQ(logger, nullptr);
  const int destroyed = gCalls.load();
  aTime_MSSleep(5);
  EXPECT_EQ(gCalls.load(), destroyed);
  // A second Destroy on the cleared pointer is accepted and does nothing.
  EXPECT_EQ(aLogger_Destroy(&logger), aErrNone);
}

TEST(aLogger, AppendsToAnExistingFile) {
  ScratchDir dir;
  const std::string path = dir / "packets.log";
  aUnixFile* seed = aFile_Open(path.c_str(), aFileModeWrite);
  aFile_Printf(seed, "old\n");
  aFile_Close(&seed);
  gCalls = 0;
  aLogger* logger = aLogger_Create(1, sWriteTick, path.c_str());
  ASSERT_EQ(aLogger_Enable(logger), aErrNone);
  EXPECT_TRUE(sCalledAtLeast(1));
  ASSERT_EQ(aLogger_Destroy(&logger), aErrNone);
  // rfind at position 0 checks that the file starts with the old line followed by the first tick,
  // so Create appended rather than truncating.
  EXPECT_EQ(ReadText(path).rfind("old\ntick 0\n", 0), 0u);
}

TEST(aLogger, RefusesWhatCannotRun) {
  ScratchDir dir;
  // Create returns nullptr when the log file cannot be opened or no callback is given.
  EXPECT_EQ(aLogger_Create(1, sWriteTick, (dir / "no/such/dir/log").c_str()), nullptr);
  EXPECT_EQ(aLogger_Create(1, nullptr, (dir / "log").c_str()), nullptr);
  EXPECT_EQ(aLogger_Enable(nullptr), aErrParam);
  EXPECT_EQ(aLogger_Disable(nullptr), aErrParam);
}

namespace {

// Lets the callback reach its own logger; Destroy is given a local copy, so whatever it does to
// its argument leaves gSelf for the test to destroy.
aLogger* gSelf = nullptr;
std::atomic<aErr> gSelfDisable{aErrUnknown};
std::atomic<aErr> gSelfDestroy{aErrUnknown};

void sStopMyself(aUnixFile*, uint32_t) {
  // Only the first call tries to stop its own logger.
  if (gCalls.fetch_add(1) == 0) {
    gSelfDisable = aLogger_Disable(gSelf);
    aLogger* self = gSelf;
    gSelfDestroy = aLogger_Destroy(&self);
  }
  aTime_MSSleep(1);
}

}  // namespace

TEST(aLogger, CallsFromTheLoggerThreadLeaveItRunning) {
  ScratchDir dir;
  gCalls = 0;
  gSelf = aLogger_Create(7, sStopMyself, (dir / "log").c_str());
  ASSERT_NE(gSelf, nullptr);
  ASSERT_EQ(aLogger_Enable(gSelf), aErrNone);
  EXPECT_TRUE(sCalledAtLeast(3));  // still looping after its own Disable
  EXPECT_EQ(gSelfDisable.load(), aErrNone);
  // From inside the callback, Disable returns success without stopping the loop and Destroy is
  // refused with aErrBusy; only the Destroy below, from the test thread, ends it.
  EXPECT_EQ(gSelfDestroy.load(), aErrBusy);
  EXPECT_EQ(aLogger_Destroy(&gSelf), aErrNone);
  EXPECT_EQ(gSelf, nullptr);
}
