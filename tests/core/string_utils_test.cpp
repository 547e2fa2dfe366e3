/*
 * Checks printf-style formatting into a std::string, and prefix and suffix tests that compare
 * bytes and so respect case.
 */
#include <gtest/gtest.h>

#include "kova/core/string_utils.h"

using namespace kova::core::string_utils;

TEST(StringFormat, FormatsTextLongerThanTwiceTheFormat) {
  EXPECT_EQ(string_format("%s", "a much longer argument than the format"), "a much longer argument than the format");
  EXPECT_EQ(string_format("Lumaband %.2f", 3.76), "Lumaband 3.76");
  EXPECT_EQ(string_format("%d%%", 50), "50%");
  EXPECT_EQ(string_format(""), "");
  // The four-character format grows to 5002 characters, so the result's size cannot be estimated
  // from the format alone.
  const std::string long_text(5000, 'x');
  EXPECT_EQ(string_format("<%s>", long_text.c_str()), "<" + long_text + ">");
}

TEST(StringAffixes, ComparesBytes) {
  struct Case {
    const char* s;
    const char* affix;
    // Expected results in the order ends_with, starts_with.
    bool ends, starts;
  };
  const Case cases[] = {
      {"look.cube", ".cube", true, false},
      {"look.CUBE", ".cube", false, false},
      {"cube", ".cube", false, false},  // shorter than the suffix
      {"abc", "", true, true},          // an empty affix always matches
      {"", "", true, true},
      {"#version 330", "#version", false, true},
  };
  for (const Case& c : cases) {
    // Names the failing pair, since all rows share the same two checks.
    SCOPED_TRACE(std::string(c.s) + " / " + c.affix);
    EXPECT_EQ(ends_with(c.s, c.affix), c.ends);
    EXPECT_EQ(starts_with(c.s, c.affix), c.starts);
  }
}
