#pragma once

#include <cstdint>
#include <string>

// Readings of numbers and times that several updater operations share, so that a build number
// means the same thing whether it came from the server, the command line or a settings file.
namespace updater_text {

// Leading decimal digits, as the standard string-to-number conversions read them: white
// space first, anything after the digits ignored. False when there are no digits or too many.
bool DecimalPrefix(const std::string& text, uint64_t& value);

// A build number of 32 bits from text, or false after tracing why not.
bool BuildNumber(const std::string& text, uint32_t& build);

// The local time in the C library's ctime form without its line end.
std::string LocalTimeText();

// Text from a file or a command line made fit for one line of a terminal: control bytes show
// as '?', and so do the C1 controls, as single bytes or as UTF-8 characters; other UTF-8 text
// is kept.
std::string Printable(std::string text);

}  // namespace updater_text
