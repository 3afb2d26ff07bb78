/*
 * Parses the three stream command-line options into StreamSettings and supplies their usage text.
 * fields splits each argument into colon-separated integers, nonNegative and per-option checks
 * bound them, and then they are stored. --stream appends a StreamedValue, --stream-rate sets the
 * round rate, and --stream-refuse records an error keyed like the low 24 bits of a stream key.
 */
#include "StreamOptions.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace virtualmodule {

namespace {

// Between least and most colon-separated numbers (C prefixes decide the base, a minus sign is
// allowed), each within -max to max.
std::vector<long long> fields(const std::string& option, const std::string& text, size_t least,
                              size_t most, long long max) {
  std::vector<long long> numbers;
  std::stringstream stream(text);
  std::string part;
  // A trailing colon adds no empty part, because getline stops at the end of the text, but an
  // inner empty part such as the middle one in "1::2" is rejected.
  while (std::getline(stream, part, ':')) {
    char* end = nullptr;
    // errno is cleared first so that an out-of-range strtoll result can be told apart from a stale
    // error.
    errno = 0;
    const long long number = std::strtoll(part.c_str(), &end, 0);
    if (part.empty() || *end != '\0' || errno != 0 || number > max || number < -max)
      throw std::invalid_argument("bad value for " + option + ": " + text);
    numbers.push_back(number);
  }
  if (numbers.size() < least || numbers.size() > most)
    throw std::invalid_argument("bad value for " + option + ": " + text);
  return numbers;
}

// Only the first count numbers are checked, so for --stream the seventh, LENGTH_CHANGE, may be
// negative.
void nonNegative(const std::string& option, const std::string& text,
                 const std::vector<long long>& numbers, size_t count) {
  for (size_t i = 0; i < count && i < numbers.size(); ++i)
    if (numbers[i] < 0) throw std::invalid_argument("bad value for " + option + ": " + text);
}

}  // namespace

bool parseStreamOption(const std::string& option, const std::function<std::string()>& value,
                       StreamSettings& settings) {
  if (option == "--stream") {
    // CMD:OPT:IDX:TYPE[:VALUE[:SUBINDEX[:LENGTH_CHANGE]]]
    const std::string text = value();
    // The upper bound lets VALUE use the full uint32 range.
    const auto n = fields(option, text, 4, 7, 0xFFFFFFFFll);
    nonNegative(option, text, n, 6);
    // The option and index limits of 63 and 31 match the six-bit option and five-bit index that
    // requests carry. The type must be 1 to 7.
    if (n[0] > 255 || n[1] > 63 || n[2] > 31 || n[3] < 1 || n[3] > 7 ||
        (n.size() > 5 && n[5] > 255))
      throw std::invalid_argument("bad value for --stream: " + text);
    StreamedValue streamed;
    streamed.command = uint8_t(n[0]);
    streamed.option = uint8_t(n[1]);
    streamed.index = uint8_t(n[2]);
    streamed.type = uint8_t(n[3]);
    if (n.size() > 4) streamed.value = uint32_t(n[4]);
    if (n.size() > 5) streamed.subindex = uint8_t(n[5]);
    if (n.size() > 6) streamed.lengthChange = int(n[6]);
    settings.values.push_back(streamed);
  } else if (option == "--stream-rate") {
    const std::string text = value();
    const auto n = fields(option, text, 1, 1, 100000);
    nonNegative(option, text, n, 1);
    settings.roundsPerSecond = unsigned(n[0]);
  } else if (option == "--stream-refuse") {
    // CMD:OPT:IDX:CODE
    const std::string text = value();
    const auto n = fields(option, text, 4, 4, 255);
    nonNegative(option, text, n, 4);
    // The stream key is command << 16 | option << 8 | index; a later refusal of the same stream
    // replaces the earlier one.
    settings.refusals[uint32_t(n[0] << 16 | n[1] << 8 | n[2])] = ErrorCode(n[3]);
  } else {
    // value() is not called here, so an unknown option's argument is left for the caller.
    return false;
  }
  return true;
}

const char* streamUsage() {
  return "  --stream CMD:OPT:IDX:TYPE[:VALUE[:SUBINDEX[:LENGTH_CHANGE]]]\n"
         "                            a value the module streams once the host enables it\n"
         "                            (repeatable); TYPE 1-3 8/16/32-bit, 5-7 the same with\n"
         "                            SUBINDEX, 4 a bytes value; LENGTH_CHANGE makes samples\n"
         "                            that many bytes longer (or shorter)\n"
         "  --stream-rate N           rounds of streamed values per second (0: none)\n"
         "  --stream-refuse CMD:OPT:IDX:CODE  enabling that stream answers error CODE\n";
}

}  // namespace virtualmodule
