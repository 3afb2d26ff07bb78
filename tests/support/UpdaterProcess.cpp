#include "UpdaterProcess.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace {

bool sRunningAsRoot() { return geteuid() == 0; }

int sChownEntry(const char* path, const struct stat*, int, struct FTW*) {
  // A failure shows up later as the child's own error on that file.
  (void)lchown(path, UpdaterProcess::kChildId, UpdaterProcess::kChildId);
  return 0;
}

// argv/envp as C arrays, built before fork so the child allocates nothing.
struct CStrings {
  explicit CStrings(const std::vector<std::string>& texts) : texts(texts) {
    for (const std::string& text : this->texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
  }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

std::vector<std::string> sChildEnvironment(const std::string& home,
                                           const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = strchr(*entry, '=');
    if (equals == nullptr) continue;
    merged[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
  }
  merged["HOME"] = home;
  for (const auto& [name, value] : extra) merged[name] = value;
  std::vector<std::string> environment;
  for (const auto& [name, value] : merged) environment.push_back(name + "=" + value);
  return environment;
}

// Reads whatever is ready on fd into sink; false once the writer side is gone.
bool sDrain(int fd, std::string& sink) {
  char buffer[4096];
  for (;;) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count > 0) {
      sink.append(buffer, static_cast<size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of file, or EIO on a pty master whose slave is closed
  }
}

// Between fork and exec the child makes system calls directly. Under umockdev's preload, open,
// write, close and chdir are wrappers that take a lock of the preload: another thread of the
// test (a virtual module on the emulated bus) can hold it at the moment of the fork, and the
// child, which has no such thread to release it, would wait forever.
bool sWriteFile(const char* path, const std::string& text) {
  const long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY);
  if (fd < 0) return false;
  const bool written =
      syscall(SYS_write, fd, text.data(), text.size()) == static_cast<long>(text.size());
  syscall(SYS_close, fd);
  return written;
}

// What the child reports when it can't become the program: the step that failed and its
// errno, through a close-on-exec pipe that a successful exec closes unwritten.
struct StartFailure {
  int step;
  int error;
};
// Sanitizer builds reserve terabytes of address space at start, which any cap would refuse;
// there the peak memory and the sanitizers' own checks have to do.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceCanBeCapped = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAddressSpaceCanBeCapped = false;
#else
constexpr bool kAddressSpaceCanBeCapped = true;
#endif
#else
constexpr bool kAddressSpaceCanBeCapped = true;
#endif

enum StartStep {
  kStepRedirect,
  kStepChdir,
  kStepDropIds,
  kStepUserNamespace,
  kStepMemoryLimit,
  kStepExec
};

const char* sStepText(int step) {
  switch (step) {
    case kStepRedirect: return "could not redirect its standard streams";
    case kStepChdir: return "could not enter its working directory";
    case kStepDropIds: return "could not drop to the scratch uid";
    case kStepUserNamespace: return "could not enter a user namespace for the scratch uid";
    case kStepMemoryLimit: return "could not limit its memory";
    default: return "could not execute the program";
  }
}

[[noreturn]] void sChildFail(int statusFd, int step) {
  const StartFailure failure{step, errno};
  (void)syscall(SYS_write, statusFd, &failure, sizeof failure);
  _exit(127);
}

// The program is opened before the child drops its ids and executed through that descriptor,
// so it runs even when the scratch uid can't search the directories above it (a clone in
// root's 0700 home). Programs are ELF files, so a close-on-exec descriptor is fine here.
int sOpenProgram(const std::string& path) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) { throw std::runtime_error("cannot open " + path + ": " + strerror(errno)); }
  return fd;
}

}  // namespace

UpdaterProcess::UpdaterProcess()
    : home_("home"), workingDirectory_(home_.path()), program_(UPDATER_BINARY_DIR "/updater") {
  if (sRunningAsRoot() && getpwuid(kChildId) != nullptr) {
    throw std::runtime_error("uid chosen for test children has a user-database entry");
  }
}

UpdaterProcess::~UpdaterProcess() = default;

ProcessResult UpdaterProcess::Run(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argvTexts{program_};
  argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
  CStrings argv(argvTexts);
  CStrings envp(sChildEnvironment(home_.path(), env_));
  const bool dropToChildId = sRunningAsRoot();
  if (dropToChildId) nftw(home_.path().c_str(), sChownEntry, 16, FTW_PHYS);
  // Without root the child becomes kChildId inside a user namespace of its own instead.
  const std::string uidMap = std::to_string(kChildId) + " " + std::to_string(getuid()) + " 1";
  const std::string gidMap = std::to_string(kChildId) + " " + std::to_string(getgid()) + " 1";

  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (terminal_) {
    struct termios raw;
    memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    if (openpty(&outPipe[0], &outPipe[1], nullptr, &raw, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    fcntl(outPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(outPipe[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(outPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int statusPipe[2] = {-1, -1};
  if (pipe2(statusPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int programFd = sOpenProgram(program_);
  const int workingDirectoryFd = open(workingDirectory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    if (dup2(devNull, STDIN_FILENO) < 0 || dup2(outPipe[1], STDOUT_FILENO) < 0 ||
        dup2(mergeStderr_ ? outPipe[1] : errPipe[1], STDERR_FILENO) < 0) {
      sChildFail(statusPipe[1], kStepRedirect);
    }
    if (fchdir(workingDirectoryFd) != 0) sChildFail(statusPipe[1], kStepChdir);
    if (dropToChildId) {
      if (setgroups(0, nullptr) != 0 || setgid(kChildId) != 0 || setuid(kChildId) != 0) {
        sChildFail(statusPipe[1], kStepDropIds);
      }
    } else if (unshare(CLONE_NEWUSER) != 0 || !sWriteFile("/proc/self/setgroups", "deny") ||
               !sWriteFile("/proc/self/uid_map", uidMap) ||
               !sWriteFile("/proc/self/gid_map", gidMap)) {
      // Going on would let the program find the caller's real home in the user database.
      sChildFail(statusPipe[1], kStepUserNamespace);
    }
    if (memoryLimit_ > 0 && kAddressSpaceCanBeCapped) {
      const struct rlimit limit = {memoryLimit_, memoryLimit_};
      if (setrlimit(RLIMIT_AS, &limit) != 0) sChildFail(statusPipe[1], kStepMemoryLimit);
    }
    execveat(programFd, "", argv.pointers.data(), envp.pointers.data(), AT_EMPTY_PATH);
    sChildFail(statusPipe[1], kStepExec);
  }

  close(devNull);
  close(programFd);
  if (workingDirectoryFd >= 0) close(workingDirectoryFd);
  close(outPipe[1]);
  close(errPipe[1]);
  close(statusPipe[1]);
  {
    std::lock_guard<std::mutex> hold(outputMutex_);
    outSoFar_.clear();
    errSoFar_.clear();
  }
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_);
  StartFailure failure{};
  ssize_t got = -1;
  // A child that neither reaches exec nor reports why is stopped at the run's deadline, so a
  // test can't wait on it forever.
  struct pollfd started = {statusPipe[0], POLLIN, 0};
  const int waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count());
  int ready;
  while ((ready = poll(&started, 1, waitMs)) < 0 && errno == EINTR) {}
  if (ready > 0) {
    while ((got = read(statusPipe[0], &failure, sizeof failure)) < 0 && errno == EINTR) {}
  } else {
    kill(pid, SIGKILL);
    result.timedOut = true;
    ADD_FAILURE() << "child of " << program_ << " neither started nor reported why within "
                  << timeoutSeconds_ << " s";
  }
  close(statusPipe[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    result.err = "cannot start " + program_ + " as uid " + std::to_string(kChildId) + ": " +
                 sStepText(failure.step) + ": " + strerror(failure.error) + "\n";
    ADD_FAILURE() << result.err;
  }
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  std::thread action;
  if (whileRunning_ && !result.timedOut && got != static_cast<ssize_t>(sizeof failure))
    action = std::thread(whileRunning_, pid);

  bool outOpen = true;
  bool errOpen = true;
  while (outOpen || errOpen) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    struct pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0},
                            {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const size_t outBefore = result.out.size();
    const size_t errBefore = result.err.size();
    if (outOpen && fds[0].revents != 0) outOpen = sDrain(outPipe[0], result.out);
    if (errOpen && fds[1].revents != 0) errOpen = sDrain(errPipe[0], result.err);
    std::lock_guard<std::mutex> hold(outputMutex_);
    outSoFar_.append(result.out, outBefore, std::string::npos);
    errSoFar_.append(result.err, errBefore, std::string::npos);
    outputGrew_.notify_all();
  }
  close(outPipe[0]);
  close(errPipe[0]);
  if (action.joinable()) action.join();

  int waitStatus = 0;
  struct rusage usage {};
  while (wait4(pid, &waitStatus, 0, &usage) < 0 && errno == EINTR) {}
  result.peakMemoryKiB = usage.ru_maxrss;
  if (!result.timedOut && WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
  return result;
}

bool UpdaterProcess::AwaitOutput(const std::string& text, std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> hold(outputMutex_);
  return outputGrew_.wait_for(hold, bound, [&] {
    return outSoFar_.find(text) != std::string::npos || errSoFar_.find(text) != std::string::npos;
  });
}
