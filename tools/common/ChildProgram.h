#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace toolcommon {

// A tool program run as a child of a test. It is ready once its first line of output says
// "ready TEXT"; it is ended with SIGTERM when stopped or destroyed, and killed when it has not
// ended a few seconds after that. Its standard output stays readable line by line; its
// standard error goes where the test's goes, or, when captured, is kept for errors().
//
//   ChildProgram rom(UPDATER_BINARY_DIR "/imx-sdp-rom", {}, 10);
//   // rom.readyText() is the port; rom.waitForLine("jump ", 5); rom.stop()
class ChildProgram {
 public:
  enum class ErrorOutput { Inherited, Captured };

  // Throws std::runtime_error when the program can't be started, ends or says something else
  // before it is ready, or is not ready within readySeconds.
  ChildProgram(const std::string& program, const std::vector<std::string>& arguments,
               int readySeconds, ErrorOutput errorOutput = ErrorOutput::Inherited);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // What followed "ready " on its first line.
  const std::string& readyText() const { return readyText_; }
  // -1 once it has been stopped.
  pid_t pid() const { return pid_; }

  // The next line of output that starts with prefix (lines before it are skipped), or "" when
  // none came within the time.
  std::string waitForLine(const std::string& prefix, int seconds);

  // Sends SIGTERM and waits for the end; the exit status, or -1 when it died of a signal or
  // had to be killed. Output it writes meanwhile is kept, so it never blocks on a full pipe.
  int stop();
  // Its standard error up to its end, once stopped, when captured.
  const std::string& errors() const { return errors_; }

 private:
  using Clock = std::chrono::steady_clock;

  bool readLine(Clock::time_point deadline, std::string& line);
  bool awaitExit(Clock::time_point deadline);
  void readAvailable(int& fd, std::string& into);
  void readRest(int& fd, std::string& into);
  void closeDescriptors();

  std::string name_;  // for messages
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int output_ = -1;       // -1 once it reached its end
  int errorOutput_ = -1;  // likewise; -1 too when not captured
  std::string pending_;   // output read but not yet handed out
  std::string errors_;
  std::string readyText_;
  int status_ = -1;
};

}  // namespace toolcommon
