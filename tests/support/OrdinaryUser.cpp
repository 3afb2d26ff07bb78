#include "OrdinaryUser.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RecordingDisplay.h"
#include "Updater.h"
#include "UpdaterProcess.h"

namespace {
constexpr unsigned kChildSeconds = 30;
}

std::string ErrorLinesAsOrdinaryUser(const std::function<void()>& work) {
  int lines[2];
  if (pipe(lines) != 0) {
    ADD_FAILURE() << "no pipe";
    return "";
  }
  const pid_t child = fork();
  if (child == 0) {
    close(lines[0]);
    alarm(kChildSeconds);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(UpdaterProcess::kChildId) != 0 ||
                           setuid(UpdaterProcess::kChildId) != 0))
      _exit(2);
    RecordingDisplay display;
    {
      Updater updater("http://127.0.0.1:1/cgi/u", "/nonexistent", display);
      work();
    }
    std::string text;
    for (const std::string& line : display.Texts(RecordingDisplay::ERROR)) text += line + "\n";
    const bool written = write(lines[1], text.data(), text.size()) == ssize_t(text.size());
    _exit(written ? 0 : 3);
  }
  close(lines[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = read(lines[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(lines[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return text;
}
