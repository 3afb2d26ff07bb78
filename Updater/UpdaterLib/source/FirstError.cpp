#include "FirstError.h"

#include <cstring>

namespace {
// The leads ShowCause and the access hints put before their lines.
constexpr char kCauseLead[] = "  cause: ";
constexpr char kHintLead[] = "Hint: ";

bool _starts_with(const char* text, const char* lead) {
  return strncmp(text, lead, strlen(lead)) == 0;
}
}  // namespace

void FirstError::Saw(const char* text) {
  if (_starts_with(text, kCauseLead)) {
    // Only the kept error's own cause: a later one belongs to a later message.
    if (awaitingCause_) cause_ = text + strlen(kCauseLead);
    awaitingCause_ = false;
  } else if (!_starts_with(text, kHintLead)) {
    awaitingCause_ = message_.empty();
    if (message_.empty()) message_ = text;
  }
}
