/*
 * Checks the fixed-width text helpers: int_field right-aligns an integer and fills the whole width
 * with asterisks when its digits and sign do not fit, text_field pads on the left or keeps only
 * the leading characters, itod64 writes any 64-bit integer, and decimal_width counts the
 * characters a value needs.
 */
#include "run/text_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace grelvantor {
namespace {

TEST(TextFields, IntegerFieldsAlignRightAndOverflowToAsterisks) {
  struct Case {
    int64_t value;
    int32_t width;
    const char* want;
  };
  const Case cases[] = {
      {5, 3, "  5"},
      {-12, 4, " -12"},
      {1234, 4, "1234"},
      {1234, 3, "***"},     // no room: the field shows its overflow
      {-100, 3, "***"},
      {9999999, 8, " 9999999"},
      {10000000, 8, "10000000"},
      {123456789012LL, 13, " 123456789012"},
      {0, 1, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(int_field(c.value, c.width), c.want) << c.value;
}

TEST(TextFields, TextFieldsAlignRightOrKeepTheirFirstCharacters) {
  EXPECT_EQ(text_field("Iterate", 8), " Iterate");
  EXPECT_EQ(text_field("K", 1), "K");
  EXPECT_EQ(text_field("09:05:13", 9), " 09:05:13");
  EXPECT_EQ(text_field("abcdef", 3), "abc");
  EXPECT_EQ(text_field("", 2), "  ");
}

TEST(TextFields, SixtyFourBitDecimalTexts) {
  EXPECT_EQ(itod64(0), "0");
  EXPECT_EQ(itod64(-7), "-7");
  EXPECT_EQ(itod64(123456789012LL), "123456789012");
  // Both ends of the 64-bit range are written in full, including the minimum, which has no
  // positive counterpart.
  EXPECT_EQ(itod64(std::numeric_limits<int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(itod64(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(decimal_width(10000000), 8);
  // -1 needs two characters: one digit plus the minus sign.
  EXPECT_EQ(decimal_width(-1), 2);
}

}  // namespace
}  // namespace grelvantor
