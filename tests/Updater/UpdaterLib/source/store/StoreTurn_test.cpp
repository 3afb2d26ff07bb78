#include "StoreTurn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "Eventually.h"
#include "HeldLockFile.h"
#include "RecordingDisplay.h"
#include "ScratchDir.h"
#include "Updater.h"

namespace {

constexpr uint32_t kRouter = 0x40F5849A;
constexpr std::chrono::seconds kBound(30);  // a test that goes wrong ends, not hangs

class StoreTurnTest : public ::testing::Test {
 protected:
  std::string LockPath(const char* router) const {
    return dir_ / (std::string(".locks/router-") + router);
  }
  bool Free(const char* router) const { return HeldLockFile(LockPath(router)).Held(); }

  ScratchDir dir_{"router-turn"};
};

// A free router's turn is taken at once and silently, and held as long as it lives; other
// routers stay free for other runs.
TEST_F(StoreTurnTest, AFreeRoutersTurnIsTakenAtOnceAndHeldWhileItLives) {
  bool waited = false;
  {
    StoreTurn turn(
        dir_.path(), "router-40F5849A", [&] { waited = true; }, kBound);
    EXPECT_FALSE(turn.GaveUp());
    EXPECT_FALSE(waited);
    EXPECT_FALSE(Free("40F5849A"));
    EXPECT_TRUE(Free("12345678"));
  }
  EXPECT_TRUE(Free("40F5849A"));
}

// A run that finds the router in use says so once, waits, and has the turn once the other run
// lets the router go.
TEST_F(StoreTurnTest, AWaitingRunHasTheTurnOnceTheOtherLetsTheRouterGo) {
  HeldLockFile other(LockPath("40F5849A"));
  ASSERT_TRUE(other.Held());
  std::promise<void> waiting;
  int waitingCalls = 0;
  auto taken = std::async(std::launch::async, [&] {
    auto turn = std::make_unique<StoreTurn>(
        dir_.path(), "router-40F5849A",
        [&] {
          if (++waitingCalls == 1) waiting.set_value();
        },
        kBound);
    return turn;
  });
  ASSERT_EQ(waiting.get_future().wait_for(kBound), std::future_status::ready);
  other.Release();
  const std::unique_ptr<StoreTurn> turn = taken.get();
  EXPECT_FALSE(turn->GaveUp());
  EXPECT_EQ(waitingCalls, 1);
  EXPECT_FALSE(Free("40F5849A")) << "the waiting run holds the router now";
}

// A run that waited as long as it may gives up aloud and holds nothing; the lock that comes to
// its waiting too late is let go, so that later runs are not kept out.
TEST_F(StoreTurnTest, ARunGivesUpAfterTheLongestWaitAndKeepsNothing) {
  HeldLockFile other(LockPath("40F5849A"));
  ASSERT_TRUE(other.Held());
  RecordingDisplay display;
  Updater updater("http://127.0.0.1:1/cgi/u", dir_.path(), display);
  EXPECT_EQ(updater.Take_Router_Turn(kRouter, std::chrono::seconds(1)), nullptr);
  EXPECT_EQ(
      display.Texts(UpdaterDisplayInterface::INFO),
      std::vector<std::string>{"Router 40F5849A is in use by another run of the updater; waiting"});
  EXPECT_EQ(display.Texts(UpdaterDisplayInterface::ERROR),
            std::vector<std::string>{"Router 40F5849A is still in use by another run of the "
                                     "updater after 1 s; giving up"});
  other.Release();
  EXPECT_TRUE(eventually([&] { return Free("40F5849A"); }));
}

}  // namespace
