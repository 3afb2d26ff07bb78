#pragma once

#include <string>

// Runs one command line through /bin/sh as the test's own user, for the build and system tools
// a test drives (cmake, cpack, groff, bash): standard input from /dev/null, standard output and
// standard error kept apart.
//
//   ShellResult r = RunShell("groff -man -ww -z " + ShellQuoted(page));
//   EXPECT_EQ(r.status, 0); EXPECT_EQ(r.err, "");
struct ShellResult {
  int status = -1;  // exit status; -1 when the shell could not run or died of a signal
  std::string out;
  std::string err;
};

ShellResult RunShell(const std::string& command);

// The text as one word for the shell, whatever it holds.
std::string ShellQuoted(const std::string& text);
