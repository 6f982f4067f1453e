#include "run/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/csv_reader.h"

namespace grelvantor {
namespace {

TEST(Itoc, PadsToElevenCharacters) {
  EXPECT_EQ(itoc(0), "0          ");
  EXPECT_EQ(itoc(-5), "-5         ");
  EXPECT_EQ(itoc(2147483647), "2147483647 ");
  EXPECT_EQ(itoc(-2147483647), "-2147483647");
}

TEST(Itod, TrimsBlanks) {
  EXPECT_EQ(itod(-5), "-5");
  EXPECT_EQ(itod(0), "0");
  EXPECT_EQ(itod(2147483647).size(), 10u);
  EXPECT_EQ(itod(-2147483647).size(), 11u);
  EXPECT_EQ(itod(1000), "1000");
}

TEST(Rtoc, FormatsLikeTheReportColumns) {
  struct Case {
    double x;
    const char* fmt;
    const char* want;
  };
  const Case cases[] = {
      {3.14159, "(F8.2)", "3.14"},
      {123456.0, "(F6.2)", "******"},
      {-0.5, "(F6.3)", "-0.500"},
      {0.26, "(F6.1)", "0.3"},
      {-0.0001, "(F6.2)", "-0.00"},  // a negative value keeps its sign when it rounds to zero
      {-0.0004, "(F6.3)", "-0.000"},
      {-0.0004, "(F5.3)", "-.000"},
      {-0.0, "(F6.2)", "0.00"},      // zero of either sign is not negative
      {-0.0, "(ES20.10)", "0.0000000000E+00"},
      {-0.00004, "(ES8.1)", "-4.0E-05"},
      {-0.000004, "(F9.5)", "-0.00000"},
      {-0.00004, "(F8.4)", "-0.0000"},
      {0.5, "(F4.3)", ".500"},      // the leading zero goes when the width is short
      {99.99, "(F6.2)", "99.99"},
      {-999.94, "(F6.1)", "-999.9"},
      {-999.96, "(F6.1)", "******"},
      {-1000.0, "(F6.1)", "******"},
      {1234.5678, "(F8.4)", "*******" "*"},
      {12.5678, "(F8.4)", "12.5678"},
      {0.0, "(ES20.10)", "0.0000000000E+00"},
      {123.456, "(ES20.10)", "1.2345600000E+02"},
      {-0.000123, "(ES20.10)", "-1.2300000000E-04"},
      {1e-300, "(ES20.10)", "1.0000000000-300"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtoc(c.x, c.fmt), c.want) << c.x << " " << c.fmt;
  }
  EXPECT_EQ(format_real(3.14159, "(F8.2)"), "    3.14");
  EXPECT_EQ(format_real(123.456, "(ES20.10)").size(), 20u);
}

// Control characters become visible escapes; everything a user can type and see stays as it is.
TEST(VisibleText, EscapesControlCharactersOnly) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"INP:run.par", "INP:run.par"},
      {"XYZ:1\n  Number of individuals = 99", "XYZ:1\\n  Number of individuals = 99"},
      {"a\r\tb", "a\\r\\tb"},
      {"\x01\x1b[2J\x1f", "\\x01\\x1b[2J\\x1f"},
      {"nul\0end"s, "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"C:\\data\\x41 ~", "C:\\data\\x41 ~"},  // a backslash is kept: only control bytes change
      {"M\xc3\xbcller.bed \xe2\x80\x94 \xff", "M\xc3\xbcller.bed \xe2\x80\x94 \xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible_text(c.text), c.want) << c.want;
  }
}

// A field with nothing a CSV reader splits on stays as it is, byte for byte (the .Q lines of
// such labels do not change); one holding a comma, a double quote or a line break is quoted, and
// a CSV reader takes every field back whole as the first of a record.
TEST(CsvField, QuotesOnlyWhatACsvReaderWouldSplit) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"Ind1", "Ind1"},
      {"ind 1", "ind 1"},
      {" lead;tab\t'x'", " lead;tab\t'x'"},
      {"ind,1", "\"ind,1\""},
      {",", "\",\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"a,\"b\",c", "\"a,\"\"b\"\",c\""},
      {"cr\rmid", "\"cr\rmid\""},
      {"lf\nmid", "\"lf\nmid\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(csv_field(c.text), c.want) << visible_text(c.text);
    const std::vector<std::vector<std::string>> read = testing::read_csv(csv_field(c.text) + ",0.250\n");
    EXPECT_EQ(read, (std::vector<std::vector<std::string>>{{c.text, "0.250"}})) << visible_text(c.text);
  }
}

TEST(DayOfWeek, WorkedDates) {
  EXPECT_EQ(day_of_week("20000101"), "Saturday");
  EXPECT_EQ(day_of_week("20240103"), "Wednesday");
  EXPECT_EQ(day_of_week("20240229"), "Thursday");
  EXPECT_EQ(day_of_week("20261213"), "Sunday");
}

}  // namespace
}  // namespace grelvantor
