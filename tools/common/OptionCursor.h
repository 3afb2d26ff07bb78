#pragma once
#include <string>

namespace toolcommon {

// Walks a program's command line one option at a time; an option that takes a value takes the
// argument after it. The messages are the ones every tool shows for a command line it can't use.
//
//   OptionCursor arguments(argc, argv);
//   while (arguments.next()) {
//     if (arguments.option() == "--root") root = arguments.value();
//     else arguments.rejectUnknown();
//   }
class OptionCursor {
 public:
  OptionCursor(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  // Moves to the next option; false when there is none left.
  bool next();
  const std::string& option() const { return option_; }
  // Takes the argument after the option. Throws std::invalid_argument "OPTION needs a value"
  // when there is none.
  std::string value();
  // Throws std::invalid_argument "unknown option OPTION".
  [[noreturn]] void rejectUnknown() const;

 private:
  int argc_;
  const char* const* argv_;
  int at_ = 0;  // argv_[0] is the program
  std::string option_;
};

}  // namespace toolcommon
