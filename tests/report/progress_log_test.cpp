#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "report/progress_fixture.h"
#include "report/progress_log.h"
#include "report/progress_log_internal.h"

namespace grelvantor::testing {
namespace {

TEST(ProgressPieces, StatisticTexts) {
  struct Case {
    float v;
    const char* want;
  };
  const Case cases[] = {
      {1.0f, "  1.0000"},     {-1.0f, " -1.0000"},   {0.01234f, "  .01234"},
      {-0.0567f, " -.05670"}, {0.0f, "  .00000"},    {-0.000004f, "  .00000"},  // rounds to 0
      {-0.000006f, " -.00001"}, {0.999996f, "  1.0000"}, {-1.7f, " -1.0000"},
      {0.5f, "  .50000"},     {1.5f, "********"},    // above 1 does not fit the field
  };
  for (const Case& c : cases) EXPECT_EQ(statistic_text(c.v), c.want) << c.v;
  EXPECT_EQ(statistic_text(std::numeric_limits<float>::quiet_NaN()), "     NaN");
  EXPECT_EQ(statistic_text(std::numeric_limits<float>::infinity()).size(), 8u);
}

TEST(ProgressPieces, TimeOfDayIsWrittenSecondsFirst) {
  EXPECT_EQ(time_of_day_text("130509.123"), "09:05:13");
  EXPECT_EQ(time_of_day_text("000000.000"), "00:00:00");
  EXPECT_EQ(time_of_day_text("23"), "00:00:23");  // a short clock text cannot read past its end
}

TEST(ProgressPieces, ThinningStepAndStorageRule) {
  EXPECT_EQ(thinning_step(101), 9);
  EXPECT_EQ(thinning_step(1000), 14);
  EXPECT_EQ(thinning_step(1), 0);  // never used: K <= 100 does not thin
  struct Case {
    int32_t K;
    int64_t iterate;
    int32_t counter;
    bool stored;
  };
  const Case cases[] = {
      {100, 5000000, 7, true},   // K = 100 never thins
      {101, 102400, 7, true},    // up to the last doubling point every point is stored
      {101, 102401, 9, true},    // then only every 9th
      {101, 102401, 8, false},
      {101, 102401, 18, true},
      {101, 102401, 0, true},    // the first and the last point have counter 0
      {1000, 200000, 14, true},
      {1000, 200000, 9, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_point_stored(c.K, c.iterate, c.counter), c.stored)
        << "K " << c.K << " iterate " << c.iterate << " counter " << c.counter;
  }
}

class ProgressLog : public ProgressRun {};

// Clusters met in the order 2, 3 (cluster 1 has no member): the third position holds 0.
TEST_F(ProgressLog, ScreenLineOfAWorkedPoint) {
  set_run(3, 1, {2, 2, 3, 3}, {0.5f, 0.01234f, -0.0567f}, {1.0f, -1.0f, -0.000006f});
  ::testing::internal::CaptureStdout();
  midresult(1, 100, 12.5, -1234.5678, -1000.25, 0, 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "3   1   1     100 12.5000 09:05:13 -1.23456780000E+03 -1.00025000000E+03"
            "  .01234 -.05670  .00000 -1.0000 -.00001  .00000\n");
  ASSERT_EQ(log_var.numlogrec, 1);
  EXPECT_EQ(log_var.log_h(1, 1), 0.01234f);   // Fst of cluster 2
  EXPECT_EQ(log_var.log_h(2, 1), -0.0567f);   // Fst of cluster 3
  EXPECT_EQ(log_var.log_h(3, 1), 0.0f);
  EXPECT_EQ(log_var.log_h(4, 1), -1.0f);      // Fis of cluster 2
  EXPECT_EQ(log_var.log_h(6, 1), 0.0f);
}

TEST_F(ProgressLog, ScreenColumnsFollowIterateRunAndRate) {
  set_run(12, 123, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, std::vector<float>(12, 0.25f),
          std::vector<float>(12, -0.5f));
  struct Case {
    int64_t iterate;
    double rate;
    const char* head;  // K, Run, Tem, Iterate and Move% columns
  };
  const Case cases[] = {
      {9999999, 150.0, "12 123   3 9999999 99.9999"},     // I8, the rate limited to 99.9999
      {10000000, -2.0, "12 123   3 10000000 -2.0000"},    // I9 from 10,000,000 on
      {123456789012LL, 0.0, "12 123   3 123456789012  0.0000"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    midresult(3, c.iterate, c.rate, -1.0, -1.0, 1, 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, std::string(c.head).size()), c.head) << out;
    // Five Fst and five Fis columns on the screen, whatever K.
    EXPECT_EQ(out.substr(out.size() - 81),
              "  .25000  .25000  .25000  .25000  .25000 -.50000 -.50000 -.50000 -.50000 -.50000\n");
  }
  EXPECT_EQ(log_var.log_rate(1), 99.9999);
  EXPECT_EQ(log_var.log_rate(2), -2.0);  // no lower limit
}

TEST_F(ProgressLog, ScreenHeadingIsReprintedAndRebuiltWhenItsColumnsChange) {
  set_run(8, 1, {1, 2, 3, 4, 5, 6, 7, 8}, std::vector<float>(8, 0.0f), std::vector<float>(8, 0.0f));
  const std::string k8 =
      "\nK Run Tem Iterate   Move%     Time        CurrentLogL           BestLogL"
      "    Fst1    Fst2    Fst3    Fst4    Fst5    Fis1    Fis2    Fis3    Fis4    Fis5\n";
  ::testing::internal::CaptureStdout();
  midresulthead(6, 0);
  midresulthead(6, 9999999);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), k8 + k8);

  ::testing::internal::CaptureStdout();
  midresulthead(6, 10000000);  // a wider Iterate column
  midresulthead(6, 100);       // and back
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\nK Run Tem  Iterate   Move%     Time        CurrentLogL           BestLogL"
            "    Fst1    Fst2    Fst3    Fst4    Fst5    Fis1    Fis2    Fis3    Fis4    Fis5\n" +
                k8);

  set_run(2, 10, {1, 2}, {0.0f, 0.0f}, {0.0f, 0.0f});
  ::testing::internal::CaptureStdout();
  midresulthead(6, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\nK Run Tem Iterate   Move%     Time        CurrentLogL           BestLogL"
            "    Fst1    Fst2    Fis1    Fis2\n");
  // A wider K column is a change of the columns too: the heading keeps standing over them.
  set_run(9, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9}, std::vector<float>(9, 0.0f),
          std::vector<float>(9, 0.0f));
  ::testing::internal::CaptureStdout();
  midresulthead(6, 0);
  context.numpop = 10;
  context.cnumpop = "10";
  midresulthead(6, 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, 10), "\nK Run Tem");
  EXPECT_EQ(out.substr(out.find('\n', 1) + 1, 11), "\n K Run Tem");
}

TEST_F(ProgressLog, BufferIsWrittenOutAtTwentyRecordsAndAtTheLastPoint) {
  set_run(2, 1, {1, 2}, {0.1f, 0.2f}, {0.3f, 0.4f});
  ::testing::internal::CaptureStdout();
  midresult(1, 0, 1.0, -10.0, -10.0, 0, 0);
  for (int32_t counter = 1; counter <= 18; ++counter) {
    midresult(1, 100 * counter, 50.0, -9.0, -9.0, counter, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(log1()));  // 19 records still in memory
  midresult(2, 2000, 50.0, -9.0, -9.0, 19, 0);
  EXPECT_EQ(log1_records(), 20);
  EXPECT_EQ(log_var.numlogrec, 0);
  for (int32_t counter = 20; counter <= 23; ++counter) {
    midresult(2, 100 * counter, 50.0, -9.0, -9.0, counter, 0);
  }
  EXPECT_EQ(log1_records(), 20);
  midresult(200, 2401, 0.0, -9.0, -9.0, 0, 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(log1_records(), 25);
  EXPECT_EQ(std::filesystem::file_size(log1()) % log1_record_bytes(2), 0u);
}

TEST_F(ProgressLog, ThinnedPointsArePrintedButNotStored) {
  std::vector<int32_t> ids(101);
  for (int32_t i = 0; i < 101; ++i) ids[static_cast<size_t>(i)] = i + 1;
  set_run(101, 1, ids, std::vector<float>(101, 0.0f), std::vector<float>(101, 0.0f));
  ::testing::internal::CaptureStdout();
  midresult(5, 102401, 10.0, -1.0, -1.0, 8, 0);
  EXPECT_EQ(log_var.numlogrec, 0);
  midresult(5, 102402, 10.0, -1.0, -1.0, 9, 0);
  EXPECT_EQ(log_var.numlogrec, 1);
  midresult(200, 102403, 0.0, -1.0, -1.0, 0, 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
  EXPECT_EQ(log1_records(), 2);
}

// Byte layout of .Log1: K = 2, individuals in clusters 2 and 1, so cluster 2 is listed first.
TEST_F(ProgressLog, RecordBytesAreLittleEndianInFieldOrder) {
  set_run(2, 1, {2, 1}, {0.25f, 0.5f}, {-1.0f, 0.0f});
  ::testing::internal::CaptureStdout();
  midresult(3, 0x0102030405LL, 12.5, -2.0, -1.5, 0, 1);
  ::testing::internal::GetCapturedStdout();
  const std::string bytes = read_file(log1());
  const std::string expected = std::string("\x03\x00\x00\x00", 4) +                  // step
                               std::string("\x05\x04\x03\x02\x01\x00\x00\x00", 8) +  // iterate
                               std::string("\x00\x00\x00\x00\x00\x00\x29\x40", 8) +  // 12.5
                               "09:05:13" +                                          // time
                               std::string("\x00\x00\x00\x00\x00\x00\x00\xc0", 8) +  // -2.0
                               std::string("\x00\x00\x00\x00\x00\x00\xf8\xbf", 8) +  // -1.5
                               std::string("\x00\x00\x00\x3f", 4) +  // Fst of cluster 2: 0.5
                               std::string("\x00\x00\x80\x3e", 4) +  // Fst of cluster 1: 0.25
                               std::string("\x00\x00\x00\x00", 4) +  // Fis of cluster 2: 0
                               std::string("\x00\x00\x80\xbf", 4);   // Fis of cluster 1: -1
  EXPECT_EQ(bytes.size(), static_cast<size_t>(log1_record_bytes(2)));
  EXPECT_EQ(bytes, expected);
}

// A new K re-shapes the statistics of the buffer; records of the old K are not written in the
// new K's layout.
TEST_F(ProgressLog, ChangeOfKDropsRecordsOfTheOldK) {
  set_run(2, 1, {1, 2}, {0.1f, 0.2f}, {0.3f, 0.4f});
  ::testing::internal::CaptureStdout();
  midresult(1, 0, 1.0, -1.0, -1.0, 0, 0);
  set_run(3, 1, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f});
  midresult(200, 1, 0.0, -1.0, -1.0, 0, 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::filesystem::file_size(log1()), static_cast<uintmax_t>(log1_record_bytes(3)));
}

}  // namespace
}  // namespace grelvantor::testing
