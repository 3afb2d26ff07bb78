#pragma once

#include <cstdint>

#include "FirstError.h"
#include "ForwardingDisplay.h"
#include "Outcome.h"

// Stands between the Updater and the operator's display: passes everything on unchanged, and
// while an operation runs keeps what it told the operator about its failure: the first error
// that came with a cause line and that cause, else its first error.
class OutcomeRecorder : public ForwardingDisplay {
 public:
  explicit OutcomeRecorder(UpdaterDisplayInterface& shown) : ForwardingDisplay(shown) {}
  ~OutcomeRecorder() = default;

  void error_message(const char* text) override;

  const Outcome& Last() const { return last_; }

 private:
  friend class OutcomeScope;

  int depth_ = 0;  // operations running; one may run inside another (a recovery's download)
  Outcome last_;
  FirstError error_;  // of the running operation
};

// One acting operation, from its start to its return. Only the outermost one of nested
// operations becomes the recorder's last outcome; the errors of inner ones count as its own.
class OutcomeScope {
 public:
  OutcomeScope(OutcomeRecorder& recorder, Outcome::Command command, uint32_t serialNumber);
  ~OutcomeScope();
  OutcomeScope(const OutcomeScope&) = delete;
  OutcomeScope& operator=(const OutcomeScope&) = delete;

  // Filled in by the operation as it learns things.
  Outcome& Record() { return outcome_; }
  // The operation's result, returned so that it can end the operation: return Finish(...).
  bool Finish(bool succeeded);

 private:
  OutcomeRecorder& recorder_;
  Outcome outcome_;
  uint64_t start_;
};
