/*
 * Formats traffic entries as text lines and keeps every added entry, passing each new one to an
 * optional observer.
 */
#include "TrafficLog.h"

#include <cstdio>

namespace virtualmodule {

std::string TrafficEntry::format() const {
  std::string line = direction == Direction::FromHost ? ">"
                     : direction == Direction::ToHost ? "<"
                                                      : "#";
  // Four bytes hold a space, two hex digits and the terminator.
  char hex[4];
  for (uint8_t byte : bytes) {
    std::snprintf(hex, sizeof hex, " %02X", byte);
    line += hex;
  }
  if (!note.empty()) line += " " + note;
  return line;
}

void TrafficLog::add(TrafficEntry entry) {
  entries_.push_back(std::move(entry));
  // The observer is given the stored copy, after it is appended.
  if (observer_) observer_(entries_.back());
}

}  // namespace virtualmodule
