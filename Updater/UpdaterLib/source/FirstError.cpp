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
    if (cause_.empty() && !last_.empty()) {
      caused_ = last_;
      cause_ = text + strlen(kCauseLead);
    }
  } else if (!_starts_with(text, kHintLead)) {
    if (first_.empty()) first_ = text;
    last_ = text;
  }
}
