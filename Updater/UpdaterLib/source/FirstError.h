#pragma once

#include <string>

// The error a report of a failed run (or of one operation of it) repeats, picked from the error
// lines the operator was shown: the first one that a cause line followed, since that is the one
// that says why, else the first one. Hint lines say what may help, not what failed, so they are
// never it.
class FirstError {
 public:
  // Every error line, in the order shown.
  void Saw(const char* text);
  void Clear() { *this = FirstError(); }

  // Empty when no error was shown.
  const std::string& Message() const { return cause_.empty() ? first_ : caused_; }
  // Without its "  cause: " lead; empty when no error came with a cause line.
  const std::string& Cause() const { return cause_; }

 private:
  std::string first_;
  std::string last_;    // the latest error line, which a cause line belongs to
  std::string caused_;  // the first error a cause line followed
  std::string cause_;
};
