/*
 * Tests the version API: the library's own numbers and text, packing three fields into one 32-bit
 * value and reading them back, formatting a packed value into a caller's buffer, ordered
 * comparison and the feature list with its release.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <future>
#include <string>

#include "aVersion.h"

// The text is built once and handed out from then on: the same buffer on every call and on
// every thread, so a caller may keep the pointer.
TEST(aVersion, LibraryVersionTextIsBuiltOnce) {
  EXPECT_EQ(aVersion_GetMajor(), 2);
  EXPECT_EQ(aVersion_GetMinor(), 9);
  EXPECT_EQ(aVersion_GetPatch(), 26);
  const char* text = aVersion_GetString();
  EXPECT_STREQ(text, "2.9.26");
  const void* again = aVersion_GetString();
  // std::launch::async runs the call on another thread, so comparing pointers shows that every
  // thread gets one shared buffer.
  const void* elsewhere = std::async(std::launch::async, aVersion_GetString).get();
  EXPECT_EQ(again, static_cast<const void*>(text));
  EXPECT_EQ(elsewhere, static_cast<const void*>(text));
}

// For 2.1.5 the packed value is 0x21000005: major sits in the top 4 bits, minor in the next 4 and
// patch in the low 24. That makes 15, 15 and 16777215 the largest value of each field.
TEST(aVersion, PackedFieldsSurviveARoundTrip) {
  struct {
    uint32_t major, minor, patch;
    const char* text;
  } const cases[] = {
      {2, 1, 5, "2.1.5"},
      {0, 0, 0, "0.0.0"},
      {15, 15, 16777215, "15.15.16777215"},
      {1, 14, 65536, "1.14.65536"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const uint32_t packed = aVersion_Pack(c.major, c.minor, c.patch);
    EXPECT_EQ(aVersion_ParseMajor(packed), c.major);
    EXPECT_EQ(aVersion_ParseMinor(packed), c.minor);
    EXPECT_EQ(aVersion_ParsePatch(packed), c.patch);
    char text[32];
    EXPECT_EQ(aVersion_ParseString(packed, text, sizeof(text)), static_cast<int>(strlen(c.text)));
    EXPECT_STREQ(text, c.text);
  }
  EXPECT_EQ(aVersion_Pack(2, 1, 5), 0x21000005u);
}

TEST(aVersion, ParseStringKeepsToTheBuffer) {
  char text[4] = {'x', 'x', 'x', 'x'};
  // The return is the length the whole text needs, which is 8 for "12.3.456". Only 3 characters
  // and the terminator fit in the 4-byte buffer.
  EXPECT_EQ(aVersion_ParseString(aVersion_Pack(12, 3, 456), text, 4), 8);
  EXPECT_STREQ(text, "12.");
}

TEST(aVersion, AtLeastComparesMajorThenMinorThenPatch) {
  EXPECT_TRUE(aVersion_IsAtLeastCompare(2, 9, 26, 2, 9, 26));
  EXPECT_TRUE(aVersion_IsAtLeastCompare(3, 0, 0, 2, 9, 26));
  EXPECT_TRUE(aVersion_IsAtLeastCompare(2, 10, 0, 2, 9, 26));
  EXPECT_FALSE(aVersion_IsAtLeastCompare(2, 9, 25, 2, 9, 26));
  // Major decides first, so 1.99.99 is still below 2.0.0.
  EXPECT_FALSE(aVersion_IsAtLeastCompare(1, 99, 99, 2, 0, 0));
  EXPECT_TRUE(aVersion_IsAtLeast(2, 9, 26));
  EXPECT_FALSE(aVersion_IsAtLeast(2, 9, 27));
}

TEST(aVersion, Features) {
  EXPECT_TRUE(aVersion_HasFeature("VERSION"));
  EXPECT_FALSE(aVersion_HasFeature("VERSIONS"));
  EXPECT_FALSE(aVersion_HasFeature("version"));
  EXPECT_FALSE(aVersion_HasFeature(nullptr));
  char* list = aVersion_GetFeatureList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::string(list), "VERSION - Version Query API");
  // Destroy takes the address of the pointer so that it can free the list and also null the
  // caller's copy.
  EXPECT_EQ(aVersion_DestroyFeatureList(&list), aErrNone);
  EXPECT_EQ(list, nullptr);
}
