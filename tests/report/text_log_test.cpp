#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "report/progress_fixture.h"
#include "report/report.h"

namespace grelvantor::testing {
namespace {

class TextLog : public ProgressRun {};

// Three stored points of a K = 2 search (start, one in the loop, last) become the four lines of
// the text log; .Log1 stays until the result file is in place.
TEST_F(TextLog, RecordsOfASearchBecomeTheTextTable) {
  set_run(2, 3, {1, 2, 1}, {0.1f, 0.2f}, {-0.05f, 0.3f});
  ::testing::internal::CaptureStdout();
  midresulthead(6, 0);
  midresult(1, 0, 1.0, -500.0, -500.0, 0, 0);
  midresult(5, 100, 12.5, -450.5, -440.25, 1, 0);
  midresult(200, 1001, 0.0, -440.25, -440.25, 0, 1);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(log1_records(), 3);

  formlog(1000);
  EXPECT_EQ(read_file(log()),
            "K Run Tem Iterate    Move%     Time        CurrentLogL           BestLogL"
            "     Fst1     Fst2     Fis1     Fis2\n"
            "2   3   1       0   1.0000 09:05:13 -5.00000000000E+02 -5.00000000000E+02"
            "  0.10000  0.20000 -0.05000  0.30000\n"
            "2   3   5     100  12.5000 09:05:13 -4.50500000000E+02 -4.40250000000E+02"
            "  0.10000  0.20000 -0.05000  0.30000\n"
            "2   3 200    1001   0.0000 09:05:13 -4.40250000000E+02 -4.40250000000E+02"
            "  0.10000  0.20000 -0.05000  0.30000\n");
  EXPECT_TRUE(std::filesystem::exists(log1()));
  EXPECT_FALSE(std::filesystem::exists(log().string() + ".tmp"));
}

TEST_F(TextLog, TwelveClustersGiveTwentyFourStatisticColumns) {
  std::vector<int32_t> ids = {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  std::vector<float> fst(12), fis(12);
  for (int32_t k = 1; k <= 12; ++k) {
    fst[static_cast<size_t>(k - 1)] = 0.01f * static_cast<float>(k);
    fis[static_cast<size_t>(k - 1)] = -0.01f * static_cast<float>(k);
  }
  set_run(12, 1, ids, fst, fis);
  ::testing::internal::CaptureStdout();
  midresult(200, 1, 0.0, -1.0, -1.0, 0, 1);
  ::testing::internal::GetCapturedStdout();
  formlog(0);
  const std::string text = read_file(log());
  const std::string heading = text.substr(0, text.find('\n'));
  const std::string row = text.substr(heading.size() + 1, text.size() - heading.size() - 2);
  EXPECT_EQ(heading.substr(heading.size() - 18), "    Fis11    Fis12");
  EXPECT_NE(heading.find("     Fst1     Fst2"), std::string::npos);
  // Columns: K 2, Run 4, Tem 4, Iterate 8, Move% 9, Time 9, two log likelihoods 19, 24 x 9.
  EXPECT_EQ(heading.size(), 2u + 4 + 4 + 8 + 9 + 9 + 38 + 24 * 9);
  EXPECT_EQ(row.size(), heading.size());
  // Cluster 12 is met first: its statistics lead.
  EXPECT_EQ(row.substr(2 + 4 + 4 + 8 + 9 + 9 + 38, 18), "  0.12000  0.11000");
  EXPECT_EQ(row.substr(row.size() - 9), " -0.01000");
}

TEST_F(TextLog, IterateWidthComesFromTheFinalCount) {
  set_run(1, 1, {1}, {0.0f}, {0.0f});
  ::testing::internal::CaptureStdout();
  midresult(0, 10000000, 0.0, -1.0, -1.0, 0, 1);
  ::testing::internal::GetCapturedStdout();
  formlog(9999999);
  const std::string text = read_file(log());
  EXPECT_EQ(text.substr(0, 22), "K Run Tem Iterate    M");
  EXPECT_NE(text.find("\n1   1   010000000   0.0000"), std::string::npos) << text;
}

// A damaged tail ends the table like the end of the file; no .Log1 gives the heading alone.
TEST_F(TextLog, ShortOrMissingRecordsEndTheTable) {
  set_run(2, 1, {1, 2}, {0.1f, 0.2f}, {0.3f, 0.4f});
  ::testing::internal::CaptureStdout();
  midresult(1, 0, 1.0, -1.0, -1.0, 0, 0);
  midresult(200, 1, 0.0, -1.0, -1.0, 0, 1);
  ::testing::internal::GetCapturedStdout();
  write_file(log1(), read_file(log1()) + std::string(30, '\xff'));
  formlog(0);
  std::string text = read_file(log());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

  std::filesystem::remove(log1());
  formlog(0);
  text = read_file(log());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(text.substr(0, 9), "K Run Tem");
}

// The time field of a damaged record cannot break the table's lines.
TEST_F(TextLog, UnprintableTimeBytesAreReplaced) {
  set_run(1, 1, {1}, {0.0f}, {0.0f});
  set_progress_clock([] { return std::string("1\n0509.123"); });
  ::testing::internal::CaptureStdout();
  midresult(0, 1, 0.0, -1.0, -1.0, 0, 1);
  ::testing::internal::GetCapturedStdout();
  formlog(0);
  const std::string text = read_file(log());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_NE(text.find(" 09:05:1?"), std::string::npos) << text;
}

// Beyond 9999 clusters the heading is a plain list of names instead of aligned columns.
TEST_F(TextLog, HeadingOfVeryManyClustersIsAPlainList) {
  context.numpop = 10000;
  context.cnumpop = "10000";
  context.Replicate = 1;
  const std::string heading = text_log_heading(10000, 5);
  EXPECT_EQ(heading.substr(0, 61), "K Run Tem Iterate Move% Time CurrentLogL BestLogL  Fst1  Fst2");
  EXPECT_NE(heading.find("  Fst10000  Fis1  Fis2"), std::string::npos);
  EXPECT_EQ(heading.substr(heading.size() - 10), "  Fis10000");
}

TEST_F(TextLog, HeadingForUnitSevenStartsTheLog) {
  set_run(2, 1, {1, 2}, {0.0f, 0.0f}, {0.0f, 0.0f});
  write_file(log(), "old contents\nof another run\n");
  midresulthead(7, 12345678);
  EXPECT_EQ(read_file(log()),
            "K Run Tem  Iterate    Move%     Time        CurrentLogL           BestLogL"
            "     Fst1     Fst2     Fis1     Fis2\n");
}

}  // namespace
}  // namespace grelvantor::testing
