// How tests run a tool program as a child, shown with small shell scripts in its place.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ChildProgram.h"

using toolcommon::ChildProgram;

namespace {

ChildProgram shell(const std::string& script, int readySeconds = 10,
                   ChildProgram::ErrorOutput errors = ChildProgram::ErrorOutput::Inherited) {
  return ChildProgram("/bin/sh", {"-c", script}, readySeconds, errors);
}

}  // namespace

TEST(ChildProgram, HandsOutTheReadyTextAndLaterLinesAndTheStatusItEndsWith) {
  // The waiting sleep holds the output pipe open past the shell's end, as a program's own
  // child might: stopping must not wait for that.
  ChildProgram child = shell(
      "trap 'exit 3' TERM; echo ready /dev/pts/9; echo one; echo jump 0x20; sleep 30 2>/dev/null & "
      "wait");
  EXPECT_EQ(child.readyText(), "/dev/pts/9");
  EXPECT_GT(child.pid(), 0);
  EXPECT_EQ(child.waitForLine("jump ", 5), "jump 0x20");
  EXPECT_EQ(child.waitForLine("jump ", 1), "");
  EXPECT_EQ(child.stop(), 3);
  EXPECT_EQ(child.pid(), -1);
  EXPECT_EQ(child.stop(), 3);
}

TEST(ChildProgram, FailsToStartWithAReasonAndLeavesNoChildBehind) {
  const struct {
    const char* name;
    std::string program;
    std::string script;
    const char* reason;
  } cases[] = {
      {"no such program", "/nonexistent/tool", "", "cannot start /nonexistent/tool"},
      {"ends first", "/bin/sh", "exit 0", "sh ended before it got ready"},
      {"says something else", "/bin/sh", "echo listening; exec sleep 60",
       "unexpected first line from sh: listening"},
      {"never ready", "/bin/sh", "exec sleep 60", "sh did not get ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ChildProgram child(c.program, {"-c", c.script}, 1);
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
  // Every child was reaped on the way out, so none is left to wait for.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ChildProgram, KillsAProgramThatIgnoresTheStopSignal) {
  ChildProgram child = shell("trap '' TERM; echo ready x; while :; do sleep 1; done");
  const pid_t pid = child.pid();
  EXPECT_EQ(child.stop(), -1);
  EXPECT_EQ(kill(pid, 0), -1);
}

// A program that says much on its way out must not be stuck on a full pipe meanwhile.
TEST(ChildProgram, KeepsTheWholeErrorOutputOfAProgramThatSaysMuchAsItEnds) {
  ChildProgram child = shell(
      "trap 'head -c 300000 /dev/zero | tr \"\\\\0\" e >&2; echo last >&2; exit 0' TERM; "
      "echo ready x; while :; do sleep 1; done",
      10, ChildProgram::ErrorOutput::Captured);
  EXPECT_EQ(child.stop(), 0);
  EXPECT_EQ(child.errors(), std::string(300000, 'e') + "last\n");
}
