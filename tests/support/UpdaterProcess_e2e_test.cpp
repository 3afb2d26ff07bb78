// Tests of the test helper that runs the built programs (UpdaterProcess), not of the program.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "ScratchDir.h"
#include "UpdaterProcess.h"

namespace {

// The scratch user can't search the directory that holds the program, yet the program runs:
// a clone in root's 0700 home must pass its own suite.
TEST(UpdaterProcessHelper, RunsAProgramBelowADirectoryTheScratchUserCannotEnter) {
  ScratchDir directory;  // only its owner may enter it, as root's home
  const std::string program = directory / "updater copy";
  ASSERT_EQ(system(("cp '" UPDATER_BINARY_DIR "/updater' '" + program + "'").c_str()), 0);
  UpdaterProcess updater;
  updater.SetProgram(program);
  ProcessResult r = updater.Run({"-h"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Updater (Version: "), std::string::npos) << r.out;
}

// A child that can't become the program says which program, as which user, and why.
TEST(UpdaterProcessHelper, AProgramThatCannotRunIsReportedWithItsUserAndReason) {
  ScratchDir directory;
  const std::string program = directory / "not-executable";
  ASSERT_EQ(system(("cp '" UPDATER_BINARY_DIR "/updater' '" + program + "'").c_str()), 0);
  chmod(program.c_str(), 0600);
  UpdaterProcess updater;
  updater.SetProgram(program);
  ProcessResult r;
  EXPECT_NONFATAL_FAILURE(r = updater.Run({"-h"}), "Permission denied");
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, "cannot start " + program +
                       " as uid 54321: could not execute the program: " + "Permission denied\n");
}

// A line is seen while the child runs on: the virtual module writes its ready line and then
// waits for SIGTERM, which comes only once the line was seen. Text it never writes is not.
TEST(UpdaterProcessHelper, OutputIsSeenWhileTheChildRuns) {
  UpdaterProcess module;
  module.SetProgram(UPDATER_BINARY_DIR "/virtual-module");
  bool ready = false;
  bool invented = true;
  module.SetWhileRunning([&](pid_t child) {
    ready = module.AwaitOutput("ready 127.0.0.1:");
    invented = module.AwaitOutput("not written", std::chrono::milliseconds(100));
    kill(child, SIGTERM);
  });
  const ProcessResult r = module.Run({"--address", "127.0.0.1", "--port", "0"});
  EXPECT_TRUE(ready) << r.out << r.err;
  EXPECT_FALSE(invented);
  EXPECT_FALSE(r.timedOut);
}

}  // namespace
