// The reading loops of the text layouts 0, 1 and 2 and the text input under them: whole lines
// whatever their length, carriage returns and tabs, free-format records, the labels and
// population fields the loops store themselves, and their error messages. (The parsing of the
// genotype rows belongs to the row converters and is tested with them.)
#include <gtest/gtest.h>

#include "genotype/genotype.h"
#include "genotype/text_input.h"
#include "reader_fixture.h"
#include "support/fatal_capture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::configure_reader;
using testing::TempDir;

TEST(TextInput, WholeLinesWithoutCarriageReturnsOrTabs) {
  TempDir dir;
  const std::string long_line(3000000, '7');
  testing::write_file(dir / "t.txt", "a\tb \r\n" + long_line + "\n\r\nlast without end");
  LineReader in((dir / "t.txt").string());
  ASSERT_TRUE(in.is_open());
  EXPECT_EQ(*in.next(), "a b ");
  EXPECT_EQ(*in.next(), long_line);
  EXPECT_EQ(*in.next(), "");
  EXPECT_EQ(*in.next(), "last without end");
  EXPECT_FALSE(in.next().has_value());
  EXPECT_EQ(in.line_number(), 4);
  EXPECT_FALSE(LineReader((dir / "absent").string()).is_open());
}

TEST(TextInput, FreeFormatRecordsSpanLinesAndSkipTheRest) {
  TempDir dir;
  testing::write_file(dir / "r.txt", "  one,'two words' \"x,y\"\n\n  three, four five\nsix\n");
  LineReader in((dir / "r.txt").string());
  FreeFormatRecord first(in);
  EXPECT_EQ(*first.next_value(), "one");
  EXPECT_EQ(*first.next_value(), "two words");
  EXPECT_EQ(*first.next_value(), "x,y");
  EXPECT_EQ(*first.next_value(), "three");  // continues over the empty line
  first.end();                               // "four five" skipped
  FreeFormatRecord second(in);
  EXPECT_EQ(*second.next_value(), "six");
  EXPECT_FALSE(second.next_value().has_value());
}

TEST(TextInput, NumberParsers) {
  EXPECT_EQ(parse_int8("-128"), int8_t{-128});
  EXPECT_EQ(parse_int8("+127"), int8_t{127});
  EXPECT_FALSE(parse_int8("128"));
  EXPECT_FALSE(parse_int8("1.0"));
  EXPECT_FALSE(parse_int8("-"));
  EXPECT_FALSE(parse_int8(""));
  EXPECT_EQ(parse_int32("-2147483648"), int32_t{-2147483647 - 1});
  EXPECT_FALSE(parse_int32("2147483648"));
  EXPECT_FALSE(parse_int32("99999999999999999999"));
  EXPECT_EQ(parse_real("1.5d2"), 150.0);
  EXPECT_EQ(parse_real("-3"), -3.0);
  EXPECT_FALSE(parse_real("nan"));
  EXPECT_FALSE(parse_real("1.2.3"));
  EXPECT_EQ(fixed_text("  abc   ", 20), "  abc");
  EXPECT_EQ(fixed_text("123456789012345678901234", 20), "12345678901234567890");
}

class TextLayouts : public testing::ReaderTest {
 protected:
  // A text-layout run of N individuals at 3 loci with the given file content.
  void configure(int form, int32_t N, const std::string& content) {
    testing::write_file(dir / "g.txt", content);
    configure_reader(form, N, 3, dir / "g.txt", dir.path());
  }
  void read_expecting(const std::string& message) {
    ::testing::internal::CaptureStdout();
    testing::expect_fatal_stop([] { ReadData(); }, message, "ReadData");
    ::testing::internal::GetCapturedStdout();
  }
  std::string read() {
    ::testing::internal::CaptureStdout();
    ReadData();
    return ::testing::internal::GetCapturedStdout();
  }
  TempDir dir;
};

TEST_F(TextLayouts, Layout1LabelsAsTheyStandWithoutOptionalFields) {
  // The label is the line's first 20 characters, blanks inside and in front kept, a tab read as
  // a blank and the blanks at the end dropped.
  configure(1, 3, "  my first sample label\r\n210\r\nB\t2\n0129\nC 3 \t \r\n012\n");
  const std::string screen = read();
  EXPECT_EQ(sample.IndivID[0], "  my first sample la");
  EXPECT_EQ(sample.IndivID[1], "B 2");
  EXPECT_EQ(sample.IndivID[2], "C 3");
  EXPECT_NE(screen.find("  Reading genotype data for individual:\n\r  1\r  Finished"), std::string::npos);
}

TEST_F(TextLayouts, Layout1BlockAndLocusCountErrors) {
  configure(1, 3, "a\n210\nb\n210\nc\n");
  read_expecting("\nError in reading data for individual = 1-3!");
  configure(1, 2, "a\n21 \nb\n210\n");
  read_expecting(
      "Genotype data for 2 loci are found for individual 1, while #loci is defined as 3!");
  // A later row that is short does not stop the reading (it is named in a warning); a longer
  // row is accepted.
  configure(1, 2, "a\n2101111\nb\n2\n");
  read();
}

TEST_F(TextLayouts, Layout1RecordsWithOptionalFields) {
  configure(1, 2, "Anna,Pop1 1 0.5 -2\n210\nBen Pop2\n  0 1 1\n012\n");
  options.PopDataQ = 1;
  options.PopFlagQ = 1;
  options.IndivLocQ = 1;
  read();
  EXPECT_EQ(sample.IndivID[0], "Anna");
  EXPECT_EQ(sample.IndivID[1], "Ben");
  EXPECT_EQ(sample.popdata[0], "Pop1");
  EXPECT_EQ(sample.popdata[1], "Pop2");
  EXPECT_EQ(sample.PopFlag(1), 1);
  EXPECT_EQ(sample.PopFlag(2), 0);

  for (const std::string& content : {std::string("A P 1 0 0\n210\nB P x 0 0\n210\n"),
                                     std::string("A P 1 0 0\n210\nB P 1 0 y\n210\n"),
                                     std::string("A P 1 0 0\n210\nB P 1 0 0\n")}) {
    configure(1, 2, content);
    options.PopDataQ = 1;
    options.PopFlagQ = 1;
    options.IndivLocQ = 1;
    read_expecting("\nError in reading data for individual=2!");
  }
}

// Labels continued on a second line: a process that keeps no labels must still pass over all
// of them, or it would take the continuation for the first locus line.
TEST_F(TextLayouts, Layout2LabelsOverTwoLinesReadAlikeWithAndWithoutLabelKeeping) {
  const std::string content = "A B\nC\n210\n012\n111\n";
  configure(2, 3, content);
  read();
  EXPECT_EQ(sample.IndivID[2], "C");
  const std::vector<int32_t> kept = genotypes.IndivGtype2.vec();
  const std::vector<int8_t> kept_counts = genotypes.numallele.vec();

  configure(2, 3, content);
  layout.thd0q = false;  // a process other than 0: it keeps no labels
  layout.threadid = 1;
  read();
  EXPECT_TRUE(sample.IndivID.empty());
  EXPECT_EQ(genotypes.IndivGtype2.vec(), kept);
  EXPECT_EQ(genotypes.numallele.vec(), kept_counts);
}

TEST_F(TextLayouts, Layout2HeadersAndTheirErrors) {
  const std::string loci = "210\n012\n111\n";
  configure(2, 3, "A B C\nP1 P1 P2\n1 0 1\n1 2 3 4 5 6\n" + loci);
  options.PopDataQ = 1;
  options.PopFlagQ = 1;
  options.IndivLocQ = 1;
  options.K_LOW = 2;  // two flagged populations (P1, P2) need K_LOW of at least 2
  const std::string screen = read();
  EXPECT_EQ(sample.IndivID[2], "C");
  EXPECT_EQ(sample.popdata[2], "P2");
  EXPECT_EQ(sample.PopFlag(2), 0);
  EXPECT_NE(screen.find("  Reading genotype data for locus:\n"), std::string::npos);

  struct Case {
    std::string content;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"A B\n", "\nError in reading individual IDs!"},
      {"A B C\nP1 P2\n", "\nError in reading Pop-data!"},
      {"A B C\nP1 P1 P2\n1 0 x\n", "\nError in reading PopFlag-data!"},
      {"A B C\nP1 P1 P2\n1 0 1\n1 2 3 4 5\n", "\nError in reading individual location (X, Y) data!"},
      {"A B C\nP1 P1 P2\n1 0 1\n1 2 3 4 5 6\n210\n", "\nError in reading data for Locus = 1 to 3!"},
  };
  for (const Case& c : cases) {
    configure(2, 3, c.content);
    options.PopDataQ = 1;
    options.PopFlagQ = 1;
    options.IndivLocQ = 1;
    read_expecting(c.message);
  }
}

TEST_F(TextLayouts, Layout0ShortFileAndMissingFile) {
  configure(0, 2, "A 1 1 1 1 1 1\n");
  read_expecting("\nError in reading data for individual=2!");
  configure_reader(0, 2, 3, dir / "nothing.txt", dir.path());
  read_expecting("Data file, " + (dir / "nothing.txt").string() + ", does not exist!");
}

}  // namespace
}  // namespace grelvantor
