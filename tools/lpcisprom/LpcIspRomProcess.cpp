/*
 * Starts the program as a child with posix_spawn, with its standard output and error on two pipes,
 * and reads its output until the first line, which must be "ready " followed by the port path kept
 * in port_. stop() sends SIGTERM, waits up to five seconds for the exit on a pidfd, and then falls
 * back to SIGKILL; after that it drains the child's standard error into errors_. Any failure after
 * the spawn calls stop() before rethrowing, so no child outlives a throwing constructor.
 */
#include "LpcIspRomProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

// Passed to posix_spawn so the child gets this process's environment.
extern char** environ;

namespace lpcisprom {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because a negative poll timeout would mean waiting forever.
int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// Only the text before the first newline is returned; anything read past it is dropped.
std::string readyLine(int fd, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::string text;
  while (text.find('\n') == std::string::npos) {
    const int left = millisecondsLeft(deadline);
    if (left == 0) throw std::runtime_error("lpc-isp-rom did not get ready");
    pollfd poller{fd, POLLIN, 0};
    // A timeout or an interrupted poll loops back, where the deadline check ends the wait.
    if (poll(&poller, 1, left) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("lpc-isp-rom ended before it got ready");
    text.append(buffer, size_t(n));
  }
  return text.substr(0, text.find('\n'));
}

// Waits for the child's exit on its pidfd, at most the given time; true when it ended.
bool awaitExit(pid_t pid, int milliseconds, int& status) {
  // When pidfd_open fails there is no wait at all, and only an exit that already happened counts.
  const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd poller{pidfd, POLLIN, 0};
    poll(&poller, 1, milliseconds);
    close(pidfd);
  }
  // When the child has already ended, WNOHANG also reaps it.
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

LpcIspRomProcess::LpcIspRomProcess(const std::string& program, const std::vector<std::string>& arguments,
                                   int readySeconds) {
  int out[2], err[2];
  // O_CLOEXEC keeps these pipe ends out of the child; dup2 in the spawn gives the child copies on
  // descriptors 1 and 2 without that flag.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or reads would never see end of file when the child ends,
  // and stop()'s drain loop would block.
  close(out[1]);
  close(err[1]);
  output_ = out[0];
  errorOutput_ = err[0];
  // posix_spawn returns the error number itself rather than setting errno.
  if (error != 0) {
    pid_ = -1;
    close(output_);
    close(errorOutput_);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
  try {
    const std::string line = readyLine(output_, readySeconds);
    // For example, "ready /dev/pts/3" leaves port_ as "/dev/pts/3".
    if (line.compare(0, 6, "ready ") != 0) throw std::runtime_error("unexpected first line from lpc-isp-rom: " + line);
    port_ = line.substr(6);
  } catch (...) {
    stop();
    close(output_);
    close(errorOutput_);
    throw;
  }
}

LpcIspRomProcess::~LpcIspRomProcess() {
  stop();
  close(output_);
  close(errorOutput_);
}

int LpcIspRomProcess::stop() {
  // pid_ is -1 after an earlier stop or a failed spawn, so repeated calls just return the saved
  // status.
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  int status = 0;
  if (!awaitExit(pid_, 5000, status)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    status_ = -1;
  } else {
    // A death by signal also counts as -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_ = -1;
  // The child has ended, so its error output is complete and reading it can't block for long.
  char buffer[1024];
  ssize_t n;
  while ((n = read(errorOutput_, buffer, sizeof buffer)) > 0) errors_.append(buffer, size_t(n));
  return status_;
}

}  // namespace lpcisprom
