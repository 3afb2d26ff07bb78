/*
 * Starts a program with fork and fexecve, with its standard output and error on pipes. The caller
 * then reads output line by line while error text is collected alongside. finish and stopAndFinish
 * drain both pipes and reap the child with wait4 for its status and resource use. awaitLine and
 * finish share the partial-line buffers and result_, so lines read while waiting for a prefix stay
 * in the report.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace bench {

void handToChild(const std::string& path) {
  // Only as root; otherwise the path keeps its owner.
  if (geteuid() == 0 && chown(path.c_str(), kChildId, kChildId) != 0)
    throw std::runtime_error("cannot hand " + path + " to the child id");
}

double ChildResult::cpuSeconds() const {
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& home) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into words, which must stay alive until fexecve; the forked child works on its own
  // copy of both.
  for (auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const std::string homeVariable = "HOME=" + home;

  // Opened before the ids change, so a build below a directory only root may enter still runs.
  const int binary = open(program.c_str(), O_RDONLY | O_CLOEXEC);
  int out[2], err[2];
  if (binary < 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot start " + program);
  // Stamped before the fork, so seconds includes starting the program.
  started_ = Clock::now();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork for " + program);
  if (pid_ == 0) {
    // The pipe ends are close-on-exec, but the dup2 copies on 0, 1 and 2 are not, so across the
    // exec the child keeps only those.
    dup2(out[1], 1);
    dup2(err[1], 2);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    if (chdir(home.c_str()) != 0) _exit(126);
    // Groups, then group id, then user id: once the user id is dropped the others can no longer be
    // changed. 126 marks a failed setup, 127 a failed exec.
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(kChildId, kChildId, kChildId) != 0 ||
         setresuid(kChildId, kChildId, kChildId) != 0))
      _exit(126);
    putenv(const_cast<char*>(homeVariable.c_str()));
    fexecve(binary, argv.data(), environ);
    _exit(127);
  }
  close(binary);
  // Closing the parent's write ends lets reads see end of file once the child's copies close; kept
  // open, a read would wait forever.
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) stop();
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

// Standard error as it comes, kept whole and cut into stamped lines; an empty read is its end.
void ChildProcess::takeErrors(const char* bytes, size_t count, Clock::time_point now) {
  result_.errors.append(bytes, count);
  pendingErrors_.append(bytes, count);
  // At the end a partial line is flushed: "abc\nde" and then the end gives the lines abc and de,
  // each stamped with the now of the read that completed it.
  if (count == 0 && !pendingErrors_.empty()) pendingErrors_ += '\n';
  size_t end;
  while ((end = pendingErrors_.find('\n')) != std::string::npos) {
    result_.errorLines.push_back({now, pendingErrors_.substr(0, end)});
    pendingErrors_.erase(0, end + 1);
  }
}

// Reads both pipes until a whole output line is there (or standard output ends).
bool ChildProcess::readLine(StampedLine* line) {
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      line->text = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    if (out_ < 0) return false;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // When a signal cuts a poll short, every revents stays zero, so the loop simply polls again.
    if (poll(fds, err_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return false;
    char buffer[4096];
    // Standard error is read as it comes, so the child does not stall on a full error pipe while
    // output is awaited.
    if (err_ >= 0 && fds[1].revents != 0) {
      const ssize_t n = read(err_, buffer, sizeof(buffer));
      takeErrors(buffer, n > 0 ? size_t(n) : 0, Clock::now());
      if (n <= 0) {
        close(err_);
        err_ = -1;
      }
    }
    if (fds[0].revents != 0) {
      const ssize_t n = read(out_, buffer, sizeof(buffer));
      const auto now = Clock::now();
      if (n <= 0) {
        close(out_);
        out_ = -1;
        if (pending_.empty()) return false;
        // A last line without a newline is finished here and returned; the next call finds nothing
        // pending and returns false.
        pending_ += '\n';
      } else {
        pending_.append(buffer, size_t(n));
      }
      // The stamp is that of the latest output read. A line split over two reads takes the later
      // time, and other lines from the same read keep it because callers reuse one StampedLine.
      line->time = now;
    }
  }
}

bool ChildProcess::awaitLine(const std::string& prefix, std::string* text) {
  StampedLine line;
  while (readLine(&line)) {
    result_.lines.push_back(line);
    if (line.text.compare(0, prefix.size(), prefix) == 0) {
      if (text != nullptr) *text = line.text;
      return true;
    }
  }
  return false;
}

ChildResult ChildProcess::finish() {
  StampedLine line;
  while (readLine(&line)) result_.lines.push_back(line);
  char buffer[4096];
  ssize_t n;
  while (err_ >= 0 && (n = read(err_, buffer, sizeof(buffer))) > 0)
    takeErrors(buffer, size_t(n), Clock::now());
  // A zero-byte call only flushes an unterminated last error line; the buffer's content is not
  // read.
  takeErrors(buffer, 0, Clock::now());
  int status = 0;
  while (wait4(pid_, &status, 0, &result_.usage) < 0 && errno == EINTR) {}
  result_.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Cleared so the destructor does not signal a child already reaped.
  pid_ = -1;
  return result_;
}

ChildResult ChildProcess::stopAndFinish() {
  if (pid_ > 0) kill(pid_, SIGTERM);
  return finish();
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  pid_ = -1;
}

}  // namespace bench
