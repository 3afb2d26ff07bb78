#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// One line the child wrote to its standard output, stamped when it arrived.
struct StampedLine {
  Clock::time_point time;
  std::string text;
};

struct ChildResult {
  int status = -1;  // exit status, -1 when killed by a signal
  std::vector<StampedLine> lines;
  std::string errors;                   // standard error
  std::vector<StampedLine> errorLines;  // the same, line by line, stamped
  rusage usage{};                       // the child's own CPU time, peak memory and switches
  double seconds = 0;                   // wall-clock time from start to exit
  double cpuSeconds() const;            // user and system
};

// A built program run as a child: standard output and standard error read line by line as
// they come (the updater writes both unbuffered, so a line's stamp is when it was written),
// resource use taken from wait4. As root the child runs as an id without a user database
// entry, with HOME pointing at `home`, so that nothing lands in a real home.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& home);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads standard output until the line that starts with `prefix`; false at the end of it.
  bool awaitLine(const std::string& prefix, std::string* line = nullptr);
  // Reads to the end, then waits for the child and reports.
  ChildResult finish();
  // Asks the child to end (SIGTERM) and waits for it.
  void stop();
  // Asks the child to end (SIGTERM), then reads to the end and reports: for a child that tells
  // what it did only as it ends.
  ChildResult stopAndFinish();
  pid_t pid() const { return pid_; }

 private:
  bool readLine(StampedLine* line);
  void takeErrors(const char* bytes, size_t count, Clock::time_point now);

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  Clock::time_point started_;
  std::string pending_;
  std::string pendingErrors_;
  ChildResult result_;
};

// The id the children run as under root, and gives it the directory.
constexpr uid_t kChildId = 54321;
void handToChild(const std::string& path);

}  // namespace bench
