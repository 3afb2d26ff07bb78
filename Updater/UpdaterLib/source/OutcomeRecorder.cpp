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

void OutcomeRecorder::error_message(const char* text) {
  if (depth_ > 0) {
    if (_starts_with(text, kCauseLead)) {
      // Only the cause of the kept error: a later one belongs to a later message.
      if (awaitingCause_) cause_ = text + strlen(kCauseLead);
      awaitingCause_ = false;
    } else if (!_starts_with(text, kHintLead)) {
      awaitingCause_ = message_.empty();
      if (message_.empty()) message_ = text;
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
    recorder_.message_.clear();
    recorder_.cause_.clear();
    recorder_.awaitingCause_ = false;
  }
}

OutcomeScope::~OutcomeScope() { --recorder_.depth_; }

bool OutcomeScope::Finish(bool succeeded) {
  outcome_.succeeded = succeeded;
  outcome_.durationMs = aTime_GetMSTicks() - start_;
  if (recorder_.depth_ == 1) {
    if (!succeeded) {
      outcome_.message = recorder_.message_;
      outcome_.cause = recorder_.cause_;
    }
    recorder_.last_ = outcome_;
  }
  return succeeded;
}
