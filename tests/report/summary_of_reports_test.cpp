// The summary across K over reports laid out by the report writer itself (not by a test's copy of
// its layout): every value the summary takes from a report arrives in the .K file.
#include <gtest/gtest.h>

#include <string>

#include "report/report_fixture.h"

namespace grelvantor::testing {
namespace {

using SummaryOfWrittenReports = ReportFixture;

// K = 1..3, one run each, all written by Output: the run table holds each report's clustering
// line (-12345.678901234 after 51234 iterations in 60 s) and admixture lines (tolerance 8e-6
// after 3 iterations in 15 s), and FST/FIS comes from the F-statistics rows as printed:
// Fst 0.0523, 0.1234, 0.1945 and Fis -0.0125, 0.031, 0.0745 for clusters 1, 2, 3.
TEST_F(SummaryOfWrittenReports, EveryValueOfTheReportsReachesTheSummary) {
  for (int32_t K = 1; K <= 3; ++K) {
    fill_run(K);
    options.LocusFst = 0;
    write_report();
  }
  options.outfile = (dir_ / "out").string();
  options.NumRun = 1;
  ::testing::internal::CaptureStdout();
  outputsum();
  const std::string screen = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(screen.find("left out"), std::string::npos) << screen;

  const std::string k_file = read_file(dir_ / "out.K");
  const std::string fst_fis[] = {"5.165432E-02", "8.597994E-02", "1.187300E-01"};
  for (int32_t K = 1; K <= 3; ++K) {
    SCOPED_TRACE(K);
    const std::string name = "\"" + options.outfile + "_K_" + itod(K) + "_R_1\"";
    const std::string table_line = between(k_file, itod(K) + " " + name, "\n");
    EXPECT_NE(table_line.find(" -1.2345678901E+04 -1.2345678901E+04 -1.2345678901E+04 "),
              std::string::npos)
        << k_file;
    EXPECT_NE(table_line.find(fst_fis[K - 1] + "\n"), std::string::npos) << k_file;
    EXPECT_NE(k_file.find(itod(K) + "   1 " + name +
                          "      60   51234 -1.2345678901E+04      15       3  8.0000000000E-06\n"),
              std::string::npos)
        << k_file;
  }
}

}  // namespace
}  // namespace grelvantor::testing
