/*
 * Quotes text as one shell word and runs a command line through popen. Standard output is read
 * from the pipe, while standard error goes to a temporary file that is read back and then deleted.
 */
#include "ShellCommand.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "WholeFile.h"

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens: it's becomes
  // 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

ShellResult RunShell(const std::string& command) {
  ShellResult result;
  char errPath[] = "/tmp/shell-err-XXXXXX";
  const int errFd = mkstemp(errPath);
  if (errFd < 0) return result;
  close(errFd);
  // The newline before } ends a command whose last part is a # comment.
  const std::string line = "{ " + command + "\n} </dev/null 2>" + ShellQuoted(errPath);
  if (FILE* shell = popen(line.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, shell)) > 0) result.out.append(buffer, got);
    const int status = pclose(shell);
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  result.err = ReadText(errPath);
  unlink(errPath);
  return result;
}
