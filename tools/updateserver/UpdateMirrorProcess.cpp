#include "UpdateMirrorProcess.h"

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

#include "MirrorService.h"

extern char** environ;

namespace updatemirror {

namespace {

constexpr int kStopMilliseconds = 5000;

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The child's first line; what it writes later is not looked at.
std::string ReadyLine(int fd, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::string text;
  while (text.find('\n') == std::string::npos) {
    pollfd readable{fd, POLLIN, 0};
    const int polled = poll(&readable, 1, MillisecondsLeft(deadline));
    if (polled == 0) throw std::runtime_error("update-mirror did not get ready");
    if (polled < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) throw std::runtime_error("update-mirror ended before it got ready");
    text.append(buffer, static_cast<size_t>(got));
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

UpdateMirrorProcess::UpdateMirrorProcess(const std::string& program, const std::string& root,
                                         const std::vector<std::string>& extraArguments,
                                         int readySeconds) {
  std::vector<std::string> arguments = {program, "--root", root, "--port", "0"};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  output_ = fds[0];
  if (error != 0) {
    pid_ = -1;
    close(output_);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
  try {
    // Lets stop() wait for the end with a bound instead of polling waitpid.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) throw std::runtime_error(std::string("pidfd_open: ") + std::strerror(errno));
    const std::string line = ReadyLine(output_, readySeconds);
    const size_t colon = line.rfind(':');
    if (line.compare(0, 6, "ready ") != 0 || colon == std::string::npos)
      throw std::runtime_error("unexpected first line from update-mirror: " + line);
    address_ = line.substr(6, colon - 6);
    port_ = static_cast<uint16_t>(std::stoul(line.substr(colon + 1)));
  } catch (...) {
    stop();
    close(output_);
    throw;
  }
}

UpdateMirrorProcess::~UpdateMirrorProcess() {
  stop();
  close(output_);
}

std::string UpdateMirrorProcess::url() const {
  return "http://" + address_ + ":" + std::to_string(port_) + MirrorService::kPath;
}

int UpdateMirrorProcess::stop() {
  if (pid_ <= 0) return status_;
  // Without a pidfd there is no bounded wait: the child is killed outright.
  kill(pid_, pidfd_ >= 0 ? SIGTERM : SIGKILL);
  if (pidfd_ >= 0) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStopMilliseconds);
    pollfd ended{pidfd_, POLLIN, 0};
    int polled;
    while ((polled = poll(&ended, 1, MillisecondsLeft(deadline))) < 0 && errno == EINTR) {
    }
    if (polled == 0) kill(pid_, SIGKILL);
    close(pidfd_);
    pidfd_ = -1;
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return status_;
}

}  // namespace updatemirror
