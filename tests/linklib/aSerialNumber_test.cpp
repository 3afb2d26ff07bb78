/*
 * Checks that aSerialNumber_Text renders a 32-bit value as eight upper-case hexadecimal digits,
 * padded with leading zeros, so 0x1A becomes 0000001A.
 */
#include <gtest/gtest.h>

#include "aSerialNumber.h"

TEST(aSerialNumber, TextIsEightUpperCaseDigits) {
  const struct {
    uint32_t serialNumber;
    const char* text;
  } cases[] = {
      {0x40F5849Au, "40F5849A"}, {0x1Au, "0000001A"},       {0u, "00000000"},
      {0xDEADDEADu, "DEADDEAD"}, {0xFFFFFFFFu, "FFFFFFFF"},
  };
  for (const auto& c : cases) EXPECT_STREQ(aSerialNumber_Text(c.serialNumber).text, c.text);
}
