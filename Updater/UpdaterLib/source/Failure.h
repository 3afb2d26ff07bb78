#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "aError.h"

class UpdaterDisplayInterface;

// Why an operation failed, carried up from where it happened to where the operator is told:
// an aErr code for callers that decide by it, the innermost reason, and what each layer on the
// way up was doing about it. A default Failure is no failure.
class Failure {
 public:
  Failure() = default;
  Failure(aErr code, std::string reason);
  // A system call's refusal: the code the situation calls for and the system's own text.
  static Failure FromErrno(int errorNumber);

  // Adds what the caller was at (a path, a step), in front of what is there already.
  Failure& Within(const std::string& context);
  // Adds a further reason after this one, for a failure with several ("; " between them); the
  // code stays the first one's.
  Failure& Then(const Failure& further);

  bool Failed() const { return code != aErrNone; }
  aErr Code() const { return code; }
  // "context: ...: reason", outermost context first.
  const std::string& Text() const { return text; }

 private:
  aErr code = aErrNone;
  std::string text;
};

// The aErr a system error number stands for: a missing entry is "not found", a refusal
// "permission", an entry of the wrong kind standing where one was to be made a duplicate.
aErr ErrorCodeOf(int errorNumber);

// For code that reports by throwing: what() stays the text the thrower always gave, and the
// failure rides along for whoever tells the operator.
class FailureError : public std::runtime_error {
 public:
  FailureError(const std::string& what, Failure why)
      : std::runtime_error(what), failure(std::move(why)) {}
  const Failure& Cause() const { return failure; }

 private:
  Failure failure;
};

// The one place a cause reaches the operator: the line right after the message that reported
// the failure, on the error stream, as "  cause: <context>: <reason>". Control bytes (from a
// file name, say) show as '?', so that the line stays one line and the terminal untouched.
void ShowCause(UpdaterDisplayInterface& display, const Failure& failure);
