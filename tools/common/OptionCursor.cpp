/*
 * next and value move the same index forward, so an argument taken by value() is never seen as an
 * option by next().
 */
#include "OptionCursor.h"

#include <stdexcept>

namespace toolcommon {

bool OptionCursor::next() {
  if (at_ + 1 >= argc_) return false;
  option_ = argv_[++at_];
  return true;
}

std::string OptionCursor::value() {
  if (at_ + 1 >= argc_) throw std::invalid_argument(option_ + " needs a value");
  return argv_[++at_];
}

void OptionCursor::rejectUnknown() const {
  throw std::invalid_argument("unknown option " + option_);
}

}  // namespace toolcommon
