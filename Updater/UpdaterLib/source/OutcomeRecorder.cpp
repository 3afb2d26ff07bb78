/*
 * Names commands and results for reports, and tracks operations that may nest. Each OutcomeScope
 * raises the recorder's depth, and errors seen while the depth is positive feed FirstError. Only
 * the outermost scope's Finish stores its outcome as the recorder's last.
 */
#include "OutcomeRecorder.h"

#include "aTime.h"

const char* OutcomeCommandName(Outcome::Command command) {
  switch (command) {
    case Outcome::Command::Update: return "update";
    case Outcome::Command::Recovery: return "recovery";
    case Outcome::Command::Download: return "download";
    case Outcome::Command::None: break;
  }
  return "none";
}

const char* OutcomeResultName(const Outcome& outcome) {
  if (!outcome.succeeded) return "failed";
  return outcome.notNeeded ? "not needed" : "success";
}

void OutcomeRecorder::error_message(const char* text) {
  // Errors outside any operation are still passed on to the display but are not recorded.
  if (depth_ > 0) error_.Saw(text);
  shown_.error_message(text);
}

OutcomeScope::OutcomeScope(OutcomeRecorder& recorder, Outcome::Command command,
                           uint32_t serialNumber)
    : recorder_(recorder), start_(aTime_GetMSTicks()) {
  outcome_.command = command;
  outcome_.serialNumber = serialNumber;
  // Only the outermost scope clears what was seen, so an inner download's errors stay part of the
  // recovery's record.
  if (recorder_.depth_++ == 0) recorder_.error_.Clear();
}

OutcomeScope::~OutcomeScope() { --recorder_.depth_; }

bool OutcomeScope::Finish(bool succeeded) {
  outcome_.succeeded = succeeded;
  outcome_.durationMs = aTime_GetMSTicks() - start_;
  if (recorder_.depth_ == 1) {
    if (!succeeded) {
      outcome_.message = recorder_.error_.Message();
      outcome_.cause = recorder_.error_.Cause();
    }
    recorder_.last_ = outcome_;
  }
  return succeeded;
}
