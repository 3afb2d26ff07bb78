#include "OutcomeRecorder.h"

#include <cstring>

#include "aTime.h"

namespace {
// The lead ShowCause and the access hints put before their lines.
constexpr char kCauseLead[] = "  cause: ";
constexpr char kHintLead[] = "Hint: ";

bool _starts_with(const char* text, const char* lead) {
  return strncmp(text, lead, strlen(lead)) == 0;
}
}  // namespace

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
  if (depth_ > 0) {
    if (_starts_with(text, kCauseLead)) {
      // The first error that comes with a cause is the one that says why.
      if (cause_.empty() && !lastError_.empty()) {
        causedError_ = lastError_;
        cause_ = text + strlen(kCauseLead);
      }
    } else if (!_starts_with(text, kHintLead)) {
      if (firstError_.empty()) firstError_ = text;
      lastError_ = text;
    }
  }
  shown_.error_message(text);
}

OutcomeScope::OutcomeScope(OutcomeRecorder& recorder, Outcome::Command command,
                           uint32_t serialNumber)
    : recorder_(recorder), start_(aTime_GetMSTicks()) {
  outcome_.command = command;
  outcome_.serialNumber = serialNumber;
  if (recorder_.depth_++ == 0) {
    recorder_.firstError_.clear();
    recorder_.lastError_.clear();
    recorder_.causedError_.clear();
    recorder_.cause_.clear();
  }
}

OutcomeScope::~OutcomeScope() { --recorder_.depth_; }

bool OutcomeScope::Finish(bool succeeded) {
  outcome_.succeeded = succeeded;
  outcome_.durationMs = aTime_GetMSTicks() - start_;
  if (recorder_.depth_ == 1) {
    if (!succeeded) {
      outcome_.cause = recorder_.cause_;
      outcome_.message = outcome_.cause.empty() ? recorder_.firstError_ : recorder_.causedError_;
    }
    recorder_.last_ = outcome_;
  }
  return succeeded;
}
