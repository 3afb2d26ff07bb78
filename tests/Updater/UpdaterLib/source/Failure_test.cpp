#include "Failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "RecordingDisplay.h"

namespace {

// Contexts go in front in the order the layers add them on the way up; further reasons follow
// with the first one's code; only a failure gets a line.
TEST(Failure, LayersAddContextInFrontAndShowCausePrintsOneErrorLine) {
  Failure failure = Failure::FromErrno(EACCES);
  failure.Within("/store/40F5849A/.7.bird.part").Within("download");
  failure.Then(Failure(aErrIO, "second reason"));
  EXPECT_EQ(failure.Code(), aErrPermission);
  EXPECT_EQ(failure.Text(),
            "download: /store/40F5849A/.7.bird.part: Permission denied; second reason");

  RecordingDisplay display;
  ShowCause(display, Failure());
  ShowCause(display, Failure().Then(Failure(aErrNotFound, "only")));
  ShowCause(display, failure);
  EXPECT_EQ(
      display.Texts(UpdaterDisplayInterface::ERROR),
      (std::vector<std::string>{
          "  cause: only",
          "  cause: download: /store/40F5849A/.7.bird.part: Permission denied; second reason"}));
  EXPECT_TRUE(display.Texts(UpdaterDisplayInterface::INFO).empty());
}

// A name from a command line or a hand-edited settings file may hold anything: the cause stays
// one line, and no byte of it reaches the terminal as a control.
TEST(Failure, ControlBytesNeverReachTheTerminal) {
  RecordingDisplay display;
  ShowCause(display, Failure(aErrNotFound, "gone").Within("a\nb\x1b[2Jc\x7f.bird"));
  EXPECT_EQ(display.Texts(UpdaterDisplayInterface::ERROR),
            std::vector<std::string>{"  cause: a?b?[2Jc?.bird: gone"});
}

}  // namespace
