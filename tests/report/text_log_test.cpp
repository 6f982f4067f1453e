#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/fpmode.h"
#include "common/output_file.h"
#include "report/progress_fixture.h"
#include "report/report.h"
#include "support/fatal_capture.h"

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

// The floating-point mode of the program (subnormal values flushed to zero) for the life of the
// object, and the mode found before it afterwards.
class ProgramFloatingPointMode {
 public:
  ProgramFloatingPointMode() : saved_(_mm_getcsr()) { set_flush_to_zero(); }
  ~ProgramFloatingPointMode() { _mm_setcsr(saved_); }
  ProgramFloatingPointMode(const ProgramFloatingPointMode&) = delete;
  ProgramFloatingPointMode& operator=(const ProgramFloatingPointMode&) = delete;

 private:
  unsigned saved_;
};

// The rows of a finished search's log turned back into its records: formlog writes each of them
// again byte for byte, in the program's floating-point mode and in the default one. Rows of the
// bundled example, and rows at the edges of every column: a minus sign over a zero, -1 and 1,
// NaN and infinities, exponents of three digits and the smallest double, a damaged time, an
// Iterate column as full as it gets, one cluster and twelve.
TEST_F(TextLog, RowsRebuiltIntoRecordsAreWrittenAgainAsTheyWere) {
  struct Case {
    const char* what;
    int32_t K, run;
    int64_t iterations;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"the example's rows, K = 2", 2, 1, 13899,
       {"2   1   1       0   1.0000 38:13:20 -7.62379908650E+05 -7.62379908650E+05"
        "  0.01181 -0.00896  0.08753  0.08908",
        "2   1   1     100   0.0000 38:13:20 -7.62379908650E+05 -7.62379908650E+05"
        "  0.01181 -0.00896  0.08753  0.08908",
        "2   1   1     200  45.0000 38:13:20 -7.62798412492E+05 -7.62006439723E+05"
        " -0.00896  0.01181  0.08908  0.08753",
        "2   1   1    1600  46.9375 38:13:20 -7.50806442929E+05 -6.98065094235E+05"
        "  0.09665 -0.01171  0.06045  0.07570",
        "2   1 200   13900   0.0000 40:13:20 -6.98065094235E+05 -6.98065094235E+05"
        "  0.24387  0.17667  0.00398  0.00718"}},
      {"edge values, K = 1", 1, 1, 9999999,
       {"1   1   1       0   1.0000 09:05:13 -7.62379908650E+05 -7.62379908650E+05"
        " -0.00000  0.00000",
        "1   1   5     100  99.9999 09:05:1? -1.23456789012+100  9.99999999999E-99"
        " -1.00000  1.00000",
        "1   1 20010000000   0.0000 59:59:23  0.00000000000E+00  4.94065645841-324"
        "      NaN-Infinity"}},
      {"twelve clusters, run 1000, a long search", 12, 1000, 123456789012,
       {"12 1000 200 123456789013  -0.0000 00:00:00 -1.79769313486+308 -2.22507385851-308"
        "  0.08333  0.16666  0.24999  0.33332  0.41665  0.49998  0.58331  0.66664  0.74997"
        "  0.83330  0.91663 Infinity -0.00007 -0.00014 -0.00021 -0.00028 -0.00035 -0.00042"
        " -0.00049 -0.00056 -0.00063 -0.00070 -0.00077 -0.00000"}},
  };
  const auto round_trip = [&](const Case& c) {
    SCOPED_TRACE(c.what);
    set_run(c.K, c.run, std::vector<int32_t>(1, 1), std::vector<float>(static_cast<size_t>(c.K)),
            std::vector<float>(static_cast<size_t>(c.K)));
    std::string text = text_log_heading(c.K, c.iterations) + "\n";
    for (const std::string& row : c.rows) text += row + "\n";
    write_file(log(), text);
    std::filesystem::remove(log1());
    rebuild_progress_records(c.iterations);
    EXPECT_EQ(log1_records(), static_cast<int64_t>(c.rows.size()));
    ASSERT_TRUE(formlog(c.iterations));
    EXPECT_EQ(read_file(log()), text);
  };
  for (const Case& c : cases) round_trip(c);
  const ProgramFloatingPointMode program_mode;
  for (const Case& c : cases) round_trip(c);
}

// Reading stops at the first line that is not a row of this run's log, as a short record ends
// formlog's table: the rows before it are kept, none after it, and the screen names that line and
// the rows kept. A carriage return before the line feed is part of the line end, anywhere else it
// damages the row. Records already under the name (an interrupted search's) are never replaced.
TEST_F(TextLog, RebuiltRecordsEndAtTheFirstLineThatIsNotARowOfTheRun) {
  set_run(2, 1, {1, 2}, {0.0f, 0.0f}, {0.0f, 0.0f});
  const std::string row = "2   1   1     100   0.0000 38:13:20 -7.62379908650E+05 "
                          "-7.62379908650E+05  0.01181 -0.00896  0.08753  0.08908";
  const std::string heading = text_log_heading(2, 13899);
  const std::string row_warning = "Warning: line 4 of " + log().string() +
                                  " is not a row of this run's progress log: the rows before it "
                                  "are kept (2), the lines from it on are left out.\n";
  const std::string heading_warning = "Warning: line 1 of " + log().string() +
                                      " is not the heading of this run's progress log: its lines "
                                      "are left out, no row is kept.\n";
  struct Case {
    const char* what;
    std::string heading, third_row;
    int64_t kept;
    std::string screen;
  };
  std::string damaged = row;
  damaged[60] = 'x';
  std::string cr_inside = row;
  cr_inside[60] = '\r';
  const std::vector<Case> cases = {
      {"a row like the others", heading, row, 4, ""},
      {"a heading of another K", text_log_heading(3, 13899), row, 0, heading_warning},
      {"a heading of a longer search", text_log_heading(2, 99999999), row, 0, heading_warning},
      {"a row of another run", heading, "2   2" + row.substr(5), 2, row_warning},
      {"a row of another K", heading, "3" + row.substr(1), 2, row_warning},
      {"a damaged number", heading, damaged, 2, row_warning},
      {"one column more", heading, row + "  0.00000", 2, row_warning},
      {"one column fewer", heading, row.substr(0, row.size() - 9), 2, row_warning},
      {"an empty line", heading, "", 2, row_warning},
      {"a carriage return before the line end", heading, row + "\r", 4, ""},
      {"a carriage return in the row", heading, cr_inside, 2, row_warning},
      {"two carriage returns", heading, row + "\r\r", 2, row_warning},
      {"a character after the carriage return", heading, row + "\r0", 2, row_warning},
      {"a long line after the carriage return", heading, row + "\r" + std::string(99, '0'), 2,
       row_warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(log(), c.heading + "\n" + row + "\n" + row + "\n" + c.third_row + "\n" + row + "\n");
    std::filesystem::remove(log1());
    ::testing::internal::CaptureStdout();
    rebuild_progress_records(13899);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.screen);
    EXPECT_EQ(log1_records(), c.kept);
    EXPECT_EQ(std::filesystem::exists(log1()), c.kept > 0);
  }

  write_file(log1(), "records of an interrupted search");
  rebuild_progress_records(13899);
  EXPECT_EQ(read_file(log1()), "records of an interrupted search");
}

// A log whose lines all end in CR LF (copied through another system) keeps every row, without a
// word; the log written again ends its lines as the program always does.
TEST_F(TextLog, ALogWithCarriageReturnsBeforeItsLineEndsKeepsEveryRow) {
  set_run(2, 1, {1, 2}, {0.0f, 0.0f}, {0.0f, 0.0f});
  const std::vector<std::string> rows = {
      "2   1   1       0   1.0000 38:13:20 -7.62379908650E+05 -7.62379908650E+05"
      "  0.01181 -0.00896  0.08753  0.08908",
      "2   1   1     100   0.0000 38:13:20 -7.62379908650E+05 -7.62379908650E+05"
      "  0.01181 -0.00896  0.08753  0.08908",
      "2   1 200   13900   0.0000 40:13:20 -6.98065094235E+05 -6.98065094235E+05"
      "  0.24387  0.17667  0.00398  0.00718"};
  std::string lf = text_log_heading(2, 13899) + "\n";
  std::string crlf = text_log_heading(2, 13899) + "\r\n";
  for (const std::string& row : rows) {
    lf += row + "\n";
    crlf += row + "\r\n";
  }
  // The last line's feed is missing in the second case, as in a file cut after its last CR.
  for (const std::string& text : {crlf, crlf.substr(0, crlf.size() - 1)}) {
    write_file(log(), text);
    std::filesystem::remove(log1());
    ::testing::internal::CaptureStdout();
    rebuild_progress_records(13899);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log1_records(), 3);
    ASSERT_TRUE(formlog(13899));
    EXPECT_EQ(read_file(log()), lf);
  }
}

// Records that cannot be put in place stop the start rather than let the resumed search's records
// stand for the whole search; the text log stays for the next start.
TEST_F(TextLog, RebuiltRecordsThatCannotBeWrittenStop) {
  set_run(1, 1, {1}, {0.0f}, {0.0f});
  const std::string text = text_log_heading(1, 0) + "\n" +
                           "1   1 200       1   0.0000 09:05:13 -1.00000000000E+00 "
                           "-1.00000000000E+00  0.00000  0.00000\n";
  write_file(log(), text);
  set_output_failure_for_tests(".Log1");
  expect_fatal_stop([] { rebuild_progress_records(0); },
                    "Error writing file " + log1().string() +
                        "!\nThe disk may be full. Its records are the rows of the search that "
                        "this run resumes.",
                    "midresult");
  set_output_failure_for_tests("");
  EXPECT_FALSE(std::filesystem::exists(log1()));
  EXPECT_EQ(read_file(log()), text);
}

}  // namespace
}  // namespace grelvantor::testing
