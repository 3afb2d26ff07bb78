#pragma once

#include <string>

// The first error line a run (or one operation of it) showed the operator, and the cause line
// that came right after it: the words a report of its failure repeats. Hint lines say what
// may help, not what failed, so they are never the error.
class FirstError {
 public:
  // Every error line, in the order shown.
  void Saw(const char* text);
  void Clear() { *this = FirstError(); }

  bool Seen() const { return !message_.empty(); }
  const std::string& Message() const { return message_; }
  // Without its "  cause: " lead; empty when no cause line followed the error.
  const std::string& Cause() const { return cause_; }

 private:
  std::string message_;
  std::string cause_;
  bool awaitingCause_ = false;  // the kept error was the last error line shown
};
