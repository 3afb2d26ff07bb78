/*
 * Starts the program with its standard output on a pipe and reads lines from it into pending_,
 * waiting for a "ready " line whose rest is the port path. stop sends SIGTERM and treats end of
 * file on the pipe as the sign the child has ended, within a grace period; otherwise it kills with
 * SIGKILL, then reaps the child and records the exit status. The destructor calls stop before
 * closing the pipe, because stop reads from it.
 */
#include "ImxSdpRomProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace imxsdprom {

namespace {

constexpr auto kStopGrace = std::chrono::seconds(5);

}  // namespace

ImxSdpRomProcess::ImxSdpRomProcess(const std::string& program,
                                   const std::vector<std::string>& arguments, int readySeconds) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The write end is closed here so that the read end reaches end of file when the child closes
  // its output.
  close(fds[1]);
  output_ = fds[0];
  if (error != 0) {
    close(output_);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
  // An empty result, from a timeout or end of file, fails the prefix check below.
  const std::string line = nextLine(readySeconds);
  if (line.compare(0, 6, "ready ") != 0) {
    // The child is ended and reaped before its pipe closes.
    stop();
    close(output_);
    throw std::runtime_error("imx-sdp-rom did not get ready: " + line);
  }
  portPath_ = line.substr(6);
}

ImxSdpRomProcess::~ImxSdpRomProcess() {
  stop();
  close(output_);
}

std::string ImxSdpRomProcess::nextLine(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  size_t end;
  while ((end = pending_.find('\n')) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, the result is an empty string.
    if (left.count() <= 0) return {};
    pollfd poller{output_, POLLIN, 0};
    // A timeout or interrupted poll loops and rechecks the deadline.
    if (poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(output_, buffer, sizeof buffer);
    // End of file or a read error gives an empty string, the same as a timeout; a partial line
    // stays pending.
    if (n <= 0) return {};
    pending_.append(buffer, static_cast<size_t>(n));
  }
  std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return line;
}

std::string ImxSdpRomProcess::waitForLine(const std::string& prefix, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(
        deadline - std::chrono::steady_clock::now());
    // Whole seconds are truncated, and one is added so that a fraction left still gives a positive
    // wait: 2.7 s left gives 2, then 3.
    const std::string line = nextLine(static_cast<int>(left.count()) + 1);
    // An empty string ends the wait, whether it came from a timeout or from an empty output line.
    if (line.empty() || line.compare(0, prefix.size(), prefix) == 0) return line;
  }
}

int ImxSdpRomProcess::stop() {
  // Once stopped, later calls return the recorded status.
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  // The child's end of the pipe closes when it exits; wait for that, not for a clock tick.
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd poller{output_, POLLIN, 0};
    if (poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(output_, buffer, sizeof buffer);
    // Output written during the grace period is kept in pending_.
    if (n > 0) pending_.append(buffer, static_cast<size_t>(n));
    // End of file, or a read error, counts as ended.
    ended = n <= 0;
  }
  if (!ended) kill(pid_, SIGKILL);
  int status = 0;
  // -1 when the child was killed or died of a signal.
  const bool exited = waitpid(pid_, &status, 0) == pid_ && ended && WIFEXITED(status);
  status_ = exited ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return status_;
}

}  // namespace imxsdprom
