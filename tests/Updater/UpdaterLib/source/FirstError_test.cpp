/*
 * Checks FirstError, which is fed log lines one at a time through Saw and then gives a message and
 * its cause. The first error line that an indented "cause:" line follows wins; if no error line
 * has a cause, the first error line wins. Hint lines and causes seen before any error are ignored.
 */
#include "FirstError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FirstError, TheFirstErrorWithACauseElseTheFirstError) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::string message;
    std::string cause;
  } cases[] = {
      {"none", {}, "", ""},
      {"one without a cause", {"Server request failed", "No builds"}, "Server request failed", ""},
      {"the error a cause followed, not an earlier one",
       {"Refusing bird file f", "Failed to load bird file", "  cause: f: truncated",
        "Update failed", "  cause: later"},
       "Failed to load bird file",
       "f: truncated"},
      {"hints are never the error",
       {"Hint: serial port p does not exist", "Got no response from chip", "  cause: p: gone"},
       "Got no response from chip",
       "p: gone"},
      {"a cause before any error belongs to none", {"  cause: stray", "Failed"}, "Failed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FirstError error;
    // Lines go in order, since a cause line only attaches to the error line just before it.
    for (const std::string& line : c.lines) error.Saw(line.c_str());
    EXPECT_EQ(error.Message(), c.message);
    EXPECT_EQ(error.Cause(), c.cause);
  }
}

}  // namespace
