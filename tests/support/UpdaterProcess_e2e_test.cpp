// Tests of the test helper that runs the built programs (UpdaterProcess), not of the program.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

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

}  // namespace
