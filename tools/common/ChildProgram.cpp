/*
 * Runs a program as a child with its standard output, and optionally its standard error, sent to
 * close-on-exec pipes, and waits for a first line that starts with "ready ". After that, lines are
 * handed out from pending_, a buffer that readLine, awaitExit and readRest all fill, so no output
 * is lost between calls. stop sends SIGTERM, waits on a pidfd within a grace period while draining
 * both pipes, kills with SIGKILL otherwise, reaps the child and records its status. Each
 * descriptor is set to -1 once it reaches its end, and that is how the loops know a pipe is
 * finished. stop must run before closeDescriptors, because stop reads the last output through
 * those descriptors.
 */
#include "ChildProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Passed to posix_spawn so the child gets the test's environment.
extern char** environ;

namespace toolcommon {

namespace {

// Time between SIGTERM and SIGKILL.
constexpr auto kStopGrace = std::chrono::seconds(5);

// Clamped at 0 so that poll gets a zero wait rather than a negative one, which would block with no
// bound: a deadline passed 30 ms ago gives -30, then 0.
int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::runtime_error systemError(const char* call) {
  return std::runtime_error(std::string(call) + ": " + std::strerror(errno));
}

}  // namespace

ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                           int readySeconds, ErrorOutput errorOutput)
    : name_(program.substr(program.rfind('/') + 1)) {
  int out[2];
  int err[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) throw systemError("pipe");
  if (errorOutput == ErrorOutput::Captured && pipe2(err, O_CLOEXEC) != 0) {
    // Built before close so that errno still holds the failure from pipe2.
    const std::runtime_error error = systemError("pipe");
    close(out[0]);
    close(out[1]);
    throw error;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the write ends become its standard output and error.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (err[1] >= 0) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno.
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends so that a read sees end of file once the child side closes.
  close(out[1]);
  if (err[1] >= 0) close(err[1]);
  // Stored before the error check so that closeDescriptors closes them on failure.
  output_ = out[0];
  errorOutput_ = err[0];
  if (error != 0) {
    closeDescriptors();
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
  pid_ = pid;
  try {
    // Lets stop() wait for the end within a bound.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) throw systemError("pidfd_open");
    std::string line;
    // False both on timeout and when the output ended; output_ being -1 tells the two apart in the
    // message.
    if (!readLine(Clock::now() + std::chrono::seconds(readySeconds), line))
      throw std::runtime_error(name_ +
                               (output_ < 0 ? " ended before it got ready" : " did not get ready"));
    // A line shorter than six characters is compared whole, so "ready" with no space is rejected.
    if (line.compare(0, 6, "ready ") != 0)
      throw std::runtime_error("unexpected first line from " + name_ + ": " + line);
    readyText_ = line.substr(6);
  } catch (...) {
    stop();
    closeDescriptors();
    throw;
  }
}

ChildProgram::~ChildProgram() {
  // Order matters: stop drains the remaining output through descriptors that closeDescriptors then
  // closes.
  stop();
  closeDescriptors();
}

std::string ChildProgram::waitForLine(const std::string& prefix, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::string line;
  // One deadline covers all lines; lines that do not match are consumed and lost.
  while (readLine(deadline, line))
    if (line.compare(0, prefix.size(), prefix) == 0) return line;
  return {};
}

int ChildProgram::stop() {
  // Once stopped, later calls return the recorded status.
  if (pid_ <= 0) return status_;
  // Without a pidfd there is no bounded wait: the child is killed outright.
  bool ended = false;
  if (pidfd_ >= 0) {
    kill(pid_, SIGTERM);
    ended = awaitExit(Clock::now() + kStopGrace);
  }
  if (!ended) kill(pid_, SIGKILL);
  int status = 0;
  pid_t reaped;
  // waitpid is retried when a signal interrupts it.
  while ((reaped = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {}
  // A status is kept only when the child exited on its own within the grace period: exit(3) after
  // SIGTERM gives 3, while death by SIGTERM or SIGKILL gives -1.
  status_ = reaped == pid_ && ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  // Output still in the pipes is taken without waiting.
  readRest(output_, pending_);
  readRest(errorOutput_, errors_);
  return status_;
}

bool ChildProgram::readLine(Clock::time_point deadline, std::string& line) {
  size_t end;
  // Text after the last newline stays in pending_ for the next call.
  while ((end = pending_.find('\n')) == std::string::npos) {
    if (output_ < 0) return false;
    const int left = millisecondsLeft(deadline);
    // Once the deadline has passed, this returns false even if data may be waiting in the pipe.
    if (left == 0) return false;
    pollfd readable{output_, POLLIN, 0};
    // A timeout or failed poll loops back to recheck the time. At end of file, readAvailable sets
    // output_ to -1, which ends the loop.
    if (poll(&readable, 1, left) > 0) readAvailable(output_, pending_);
  }
  line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return true;
}

bool ChildProgram::awaitExit(Clock::time_point deadline) {
  for (;;) {
    const int left = millisecondsLeft(deadline);
    // Its output is read meanwhile, so that a child with much to say at its end doesn't block
    // on a full pipe. A descriptor of -1 is passed over by poll.
    pollfd watched[] = {{pidfd_, POLLIN, 0}, {output_, POLLIN, 0}, {errorOutput_, POLLIN, 0}};
    // An interrupted poll just loops.
    if (poll(watched, 3, left) < 0 && errno != EINTR) return false;
    if (watched[1].revents != 0) readAvailable(output_, pending_);
    if (watched[2].revents != 0) readAvailable(errorOutput_, errors_);
    // The pidfd becomes readable when the child has ended; output that is ready in the same round
    // is read first.
    if (watched[0].revents != 0) return true;
    // Checked after the poll, so a last zero-wait poll still runs at the deadline.
    if (left == 0) return false;
  }
}

void ChildProgram::readAvailable(int& fd, std::string& into) {
  char buffer[4096];
  // At most one read per call, up to 4096 bytes.
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    close(fd);
    fd = -1;
  }
}

// The child has ended, so what it wrote is in the pipe already: taken without waiting, in case
// something it started still holds the pipe open.
void ChildProgram::readRest(int& fd, std::string& into) {
  // Stops at end of file or as soon as nothing is ready right now.
  while (fd >= 0) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 0) <= 0) return;
    readAvailable(fd, into);
  }
}

void ChildProgram::closeDescriptors() {
  // Each is reset to -1, so a second call does nothing.
  for (int* fd : {&pidfd_, &output_, &errorOutput_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace toolcommon
