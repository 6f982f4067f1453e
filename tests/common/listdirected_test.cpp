// The free-format reader: separators, quotes, record continuation over lines, the rest of a line
// dropped at the end of a record, and the statuses of values that cannot be read.
#include "common/listdirected.h"

#include <gtest/gtest.h>

#include <sstream>

namespace grelvantor {
namespace {

TEST(ListDirected, ValuesAreSeparatedByBlanksTabsAndOneComma) {
  std::istringstream in("  7,-3\t+12 , 4\r\n");
  TextLineSource src(in);
  ListRecord rec(src);
  int32_t v[4] = {};
  for (int32_t& x : v) ASSERT_EQ(rec.read(x), ReadStatus::ok);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[1], -3);
  EXPECT_EQ(v[2], 12);
  EXPECT_EQ(v[3], 4);
}

TEST(ListDirected, ARecordContinuesOverLinesAndEmptyLinesArePassedOver) {
  // Record 1 asks for four values over three lines (one of them blank); record 2 starts on the
  // line after record 1's last line, whose remaining values are dropped.
  std::istringstream in("1 2\n\n   \n3\n4 5 6\n7 8\n");
  TextLineSource src(in);
  int32_t a = 0, b = 0, c = 0, d = 0;
  {
    ListRecord rec(src);
    ASSERT_EQ(rec.read(a), ReadStatus::ok);
    ASSERT_EQ(rec.read(b), ReadStatus::ok);
    ASSERT_EQ(rec.read(c), ReadStatus::ok);
    ASSERT_EQ(rec.read(d), ReadStatus::ok);
    EXPECT_EQ(rec.line_number(), 5);
  }
  EXPECT_EQ(a + b + c + d, 1 + 2 + 3 + 4);
  ListRecord next(src);
  int32_t e = 0;
  ASSERT_EQ(next.read(e), ReadStatus::ok);
  EXPECT_EQ(e, 7);  // 5 and 6 were dropped with the end of record 1
}

TEST(ListDirected, FinishDropsTheRestOfTheLineAndTheNextReadStartsAfresh) {
  std::istringstream in("3   replicate runs, a comment\n4\n");
  TextLineSource src(in);
  ListRecord rec(src);
  int32_t v = 0;
  ASSERT_EQ(rec.read(v), ReadStatus::ok);
  EXPECT_EQ(v, 3);
  rec.finish();
  ASSERT_EQ(rec.read(v), ReadStatus::ok);
  EXPECT_EQ(v, 4);
}

TEST(ListDirected, TextValuesQuotedOrUpToASeparator) {
  std::istringstream in(
      "dir/geno.txt 'a b,c' \"it\"\"s\" '' abcdefgh\n");
  TextLineSource src(in);
  ListRecord rec(src);
  std::string t;
  ASSERT_EQ(rec.read_text(t), ReadStatus::ok);
  EXPECT_EQ(t, "dir/geno.txt");  // a slash is an ordinary character
  ASSERT_EQ(rec.read_text(t), ReadStatus::ok);
  EXPECT_EQ(t, "a b,c");
  ASSERT_EQ(rec.read_text(t), ReadStatus::ok);
  EXPECT_EQ(t, "it\"s");
  ASSERT_EQ(rec.read_text(t), ReadStatus::ok);
  EXPECT_EQ(t, "");
  ASSERT_EQ(rec.read_text(t, 3), ReadStatus::ok);
  EXPECT_EQ(t, "abc");  // cut to its field
}

TEST(ListDirected, NullValuesLeaveTheTargetAndSaySo) {
  // ",5" first on a record and ",," between values are empty places; one comma after a value
  // (also at the end of a line) is only a separator.
  std::istringstream in(",5,,6,\n7\n");
  TextLineSource src(in);
  ListRecord rec(src);
  int32_t v = 99;
  EXPECT_EQ(rec.read(v), ReadStatus::null_value);
  EXPECT_EQ(v, 99);
  EXPECT_EQ(rec.read(v), ReadStatus::ok);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(rec.read(v), ReadStatus::null_value);
  EXPECT_EQ(rec.read(v), ReadStatus::ok);
  EXPECT_EQ(v, 6);
  EXPECT_EQ(rec.read(v), ReadStatus::ok);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(rec.read(v), ReadStatus::end_of_file);
  EXPECT_EQ(v, 7);
}

TEST(ListDirected, IntegersThatCannotBeRead) {
  struct Case {
    const char* text;
    ReadStatus status;
  };
  const Case cases[] = {
      {"1.5", ReadStatus::bad_value},        {"abc", ReadStatus::bad_value},
      {"3*5", ReadStatus::bad_value},        {"+", ReadStatus::bad_value},
      {"'5'", ReadStatus::bad_value},        {"2147483648", ReadStatus::bad_value},
      {"-2147483649", ReadStatus::bad_value}, {"2147483647", ReadStatus::ok},
      {"-2147483648", ReadStatus::ok},       {"1e3", ReadStatus::bad_value},
      {"", ReadStatus::end_of_file},         {"'open", ReadStatus::bad_value},
      {"'a'b", ReadStatus::bad_value},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    TextLineSource src(in);
    ListRecord rec(src);
    int32_t v = 0;
    EXPECT_EQ(rec.read(v), c.status) << '"' << c.text << '"';
  }
}

TEST(ListDirected, EightBitIntegersCheckTheirRange) {
  std::istringstream in("127 -128 128 -129\n");
  TextLineSource src(in);
  ListRecord rec(src);
  int8_t v = 0;
  EXPECT_EQ(rec.read(v), ReadStatus::ok);
  EXPECT_EQ(v, 127);
  EXPECT_EQ(rec.read(v), ReadStatus::ok);
  EXPECT_EQ(v, -128);
  EXPECT_EQ(rec.read(v), ReadStatus::bad_value);
  EXPECT_EQ(rec.last_token(), "128");
  EXPECT_EQ(rec.read(v), ReadStatus::bad_value);
}

TEST(ListDirected, RealValues) {
  std::istringstream in("1.5 -2e3 1.0D-4 .5 +7 x 1.2.3\n");
  TextLineSource src(in);
  ListRecord rec(src);
  double d = 0;
  float f = 0;
  ASSERT_EQ(rec.read(d), ReadStatus::ok);
  EXPECT_EQ(d, 1.5);
  ASSERT_EQ(rec.read(d), ReadStatus::ok);
  EXPECT_EQ(d, -2000.0);
  ASSERT_EQ(rec.read(d), ReadStatus::ok);
  EXPECT_EQ(d, 1.0e-4);
  ASSERT_EQ(rec.read(f), ReadStatus::ok);
  EXPECT_EQ(f, 0.5f);
  ASSERT_EQ(rec.read(f), ReadStatus::ok);
  EXPECT_EQ(f, 7.0f);
  EXPECT_EQ(rec.read(d), ReadStatus::bad_value);
  EXPECT_EQ(rec.read(d), ReadStatus::bad_value);
}

TEST(ListDirected, FixedWidthAndFreeFormatReadsShareOneSource) {
  // Two-row genotype layout: a free-format first line, then a line read as it stands.
  std::istringstream in("ind1 pop1 1 0.5 0.25\n0120\n");
  TextLineSource src(in);
  std::string label, pop;
  int8_t flag = 0;
  {
    ListRecord rec(src);
    ASSERT_EQ(rec.read_text(label, 20), ReadStatus::ok);
    ASSERT_EQ(rec.read_text(pop, 20), ReadStatus::ok);
    ASSERT_EQ(rec.read(flag), ReadStatus::ok);
    ASSERT_EQ(rec.skip(), ReadStatus::ok);
    ASSERT_EQ(rec.skip(), ReadStatus::ok);
  }
  std::string line;
  ASSERT_TRUE(src.next_line(line));
  EXPECT_EQ(fixed_width(line, 6), "0120  ");
  EXPECT_EQ(fixed_width(line, 2), "01");
  EXPECT_EQ(src.line_number(), 2);
  EXPECT_FALSE(src.next_line(line));
  EXPECT_FALSE(src.failed());
}

TEST(ListDirected, AFileThatCannotBeOpenedSaysSo) {
  TextLineSource src(std::string("/nonexistent/dir/file.txt"));
  EXPECT_FALSE(src.is_open());
  ListRecord rec(src);
  int32_t v = 0;
  EXPECT_EQ(rec.read(v), ReadStatus::read_error);
}

TEST(ListDirected, WholeTextIntegers) {
  int32_t v = 0;
  EXPECT_TRUE(parse_list_integer("-17", v));
  EXPECT_EQ(v, -17);
  EXPECT_FALSE(parse_list_integer("", v));
  EXPECT_FALSE(parse_list_integer("1 2", v));
  EXPECT_FALSE(parse_list_integer("99999999999", v));
}

}  // namespace
}  // namespace grelvantor
