// How the tool programs read their command lines: option by option, with values that are
// numbers within bounds or made of parts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "OptionCursor.h"
#include "OptionValue.h"

using toolcommon::OptionCursor;
using toolcommon::optionNumber;
using toolcommon::optionParts;

namespace {

// What a parser that knows --flag and --value=VALUE makes of a command line: the options and
// values in order, or the message it refused the line with.
std::string walk(std::vector<const char*> argv) {
  argv.insert(argv.begin(), "tool");
  OptionCursor arguments(int(argv.size()), argv.data());
  std::string seen;
  try {
    while (arguments.next()) {
      if (arguments.option() == "--flag")
        seen += "flag ";
      else if (arguments.option() == "--value")
        seen += "value=" + arguments.value() + " ";
      else
        arguments.rejectUnknown();
    }
  } catch (const std::invalid_argument& error) { return error.what(); }
  return seen;
}

}  // namespace

TEST(ToolOptions, AnOptionTakesTheArgumentAfterItAsItsValue) {
  EXPECT_EQ(walk({}), "");
  EXPECT_EQ(walk({"--value", "--flag", "--flag", "--value", ""}), "value=--flag flag value= ");
  EXPECT_EQ(walk({"--flag", "--value"}), "--value needs a value");
  EXPECT_EQ(walk({"--flag", "-x", "--value"}), "unknown option -x");
}

TEST(ToolOptions, NumbersFollowTheirBaseAndStayWithinTheirBound) {
  EXPECT_EQ(optionNumber("0x1F", "--n"), 31u);
  EXPECT_EQ(optionNumber("010", "--n"), 8u);
  EXPECT_EQ(optionNumber("1F", "--n", 16), 31u);
  EXPECT_EQ(optionNumber("F0A50C33", "--n", 16),
            0xF0A50C33u);  // a hex value may start with a letter
  EXPECT_EQ(optionNumber("4294967295", "--n"), 4294967295u);
  EXPECT_EQ(optionNumber("18446744073709551615", "--n", 10, UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(optionNumber("255", "--n", 10, 255), 255u);
  const struct {
    const char* text;
    int base;
    uint64_t max;
  } refused[] = {
      {"", 0, 0xFFFFFFFF},           {"-1", 0, 0xFFFFFFFF},
      {" -1", 10, UINT64_MAX},  // not the largest number
      {" 1", 0, 0xFFFFFFFF},         {"+1", 0, 0xFFFFFFFF},
      {"12x", 0, 0xFFFFFFFF},        {"0x", 0, 0xFFFFFFFF},
      {"1F", 10, 0xFFFFFFFF},        {"256", 10, 255},
      {"4294967296", 0, 0xFFFFFFFF}, {"18446744073709551616", 10, UINT64_MAX},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.text);
    try {
      optionNumber(r.text, "--n", r.base, r.max);
      ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), std::string("bad value for --n: ") + r.text);
    }
  }
}

TEST(ToolOptions, AValueOfPartsKeepsEmptyPartsInPlace) {
  EXPECT_EQ(optionParts("4.1", '.'), (std::vector<std::string>{"4", "1"}));
  EXPECT_EQ(optionParts("1::3", ':'), (std::vector<std::string>{"1", "", "3"}));
  EXPECT_EQ(optionParts("", ':'), std::vector<std::string>{});
}
