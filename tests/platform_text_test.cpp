/*
 * Checks the Unicode text helpers. lower applies full case mapping, including one-to-many and
 * final-sigma cases, and leaves invalid bytes untouched. trim strips White_Space characters at
 * both ends only. The counting and cutting functions work in characters or in bytes, and a byte
 * cut backs off rather than split a character.
 */
#include <gtest/gtest.h>

#include "platform/text.hpp"

namespace {

using namespace platform::text;

TEST(Text, LowerUsesTheFullMapping) {
  EXPECT_EQ(lower("OrderID"), "orderid");
  EXPECT_EQ(lower("ÄÖÜ"), "äöü");
  EXPECT_EQ(lower("İ"), "i\xcc\x87");  // dotted capital I lowers to two code points
  EXPECT_EQ(lower("ΣΑΣ"), "σας");      // final sigma
  EXPECT_EQ(lower("A\xff" "B"), "a\xff" "b");
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtTheEndsOnly) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\u00a0\u2003x\u3000"), "x");
  EXPECT_EQ(trim("\u200bx"), "\u200bx");  // zero-width space is not White_Space
  EXPECT_EQ(trim(" \n "), "");
}

TEST(Text, CountsAndCuts) {
  EXPECT_EQ(char_count("añb"), 3u);
  EXPECT_EQ(take_chars("añb", 2), "añ");
  EXPECT_EQ(take_bytes("añb", 2), "a");
  EXPECT_EQ(take_bytes("añb", 3), "añ");
  EXPECT_TRUE(valid_utf8("añ"));
  EXPECT_FALSE(valid_utf8("a\xc3"));
}

}  // namespace
