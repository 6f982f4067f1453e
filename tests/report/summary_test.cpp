#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "report/summary_fixture.h"
#include "support/fatal_capture.h"

namespace grelvantor::testing {
namespace {

using Summary = SummaryBatch;

// Three K, two runs each, Scaling 0. By hand: the spreads give SD/|mean| = 0 at K = 1, 1/256 at
// K = 2 and 1/16 at K = 3, so S = 1, e^0.5 and e^1.5. L = -1000, -796.875, -703.125, so
// DLK1(2) = 26/115, DLK1(3) = 1/8 and DLK2(2) = (186/323) / e^0.5 = 0.3492715. F1/F2 over the
// clusters of at least 2 members: 1/0.05, 0.15/0.02, 0.25/0.1 (cluster 3 of K = 3 has one member).
// K = 1 has the largest FST/FIS but is not a candidate: the best K by both is 2.
TEST_F(Summary, BatchOfThreeKWithTwoRunsEach) {
  batch(1, 3, 2);
  const std::vector<ClusterRow> one = {{10, 1.0, 0.05}};
  const std::vector<ClusterRow> two = {{6, 0.1, 0.01}, {4, 0.2, -0.03}};
  const std::vector<ClusterRow> three = {{5, 0.3, 0.1}, {4, -0.2, -0.1}, {1, 0.9, 0.5}};
  write_report(1, 1, {-1000.0, 100, 0, 0.0, 1, 0, one});
  write_report(1, 2, {-1000.0, 200, 1, 0.0, 1, 0, one});
  write_report(2, 1, {-796.875, 123456, 20, 1e-7, 25, 2, two});
  write_report(2, 2, {-803.125, 1234567890123, 123456789, 2.5e-7, 30, 5, two});
  write_report(3, 1, {-703.125, 5000, 7, 3e-6, 199, 1, three});
  write_report(3, 2, {-796.875, 6000, 8, 1.5e-8, 40, 3, three});

  EXPECT_EQ(summarise(),
            "K       BestRun         LogL_Mean          LogL_Min          LogL_Max          DLK1"
            "          DLK2       FST/FIS\n"
            "1 \"sim_K_1_R_1\" -1.0000000000E+03 -1.0000000000E+03 -1.0000000000E+03             -"
            "             -  9.523810E-01\n"
            "2 \"sim_K_2_R_1\" -8.0000000000E+02 -8.0312500000E+02 -7.9687500000E+02  2.260870E-01"
            "  3.492715E-01  8.919569E-02\n"
            "3 \"sim_K_3_R_1\" -7.5000000000E+02 -7.9687500000E+02 -7.0312500000E+02  1.250000E-01"
            "             -  5.071140E-02\n"
            "\n"
            "      Method      Best_K\n"
            "        DLK2           2\n"
            "     FST/FIS           2\n"
            "\n"
            "\n"
            "Summary of clustering & admixture analyses of each run: 2 replicates for K = 1 to 3\n"
            "K Run          File   Time(C)       Iter(C)           LogL(C) Time(A) Iter(A)"
            "            Tol(A)\n"
            "1   1 \"sim_K_1_R_1\"         0           100 -1.0000000000E+03       0       1"
            "  0.0000000000E+00\n"
            "1   2 \"sim_K_1_R_2\"         1           200 -1.0000000000E+03       0       1"
            "  0.0000000000E+00\n"
            "2   1 \"sim_K_2_R_1\"        20        123456 -7.9687500000E+02       2      25"
            "  1.0000000000E-07\n"
            "2   2 \"sim_K_2_R_2\" 123456789 1234567890123 -8.0312500000E+02       5      30"
            "  2.5000000000E-07\n"
            "3   1 \"sim_K_3_R_1\"         7          5000 -7.0312500000E+02       1     199"
            "  3.0000000000E-06\n"
            "3   2 \"sim_K_3_R_2\"         8          6000 -7.9687500000E+02       3      40"
            "  1.5000000000E-08\n"
            "\n"
            "Notes of columns:\n"
            "K: Assumed K value\n"
            "Run: Replicate # for a given K\n"
            "File: Output file name\n"
            "Time(C): Running time of clustering analysis in seconds\n"
            "Iter(C): #Iterates of clustering analysis\n"
            "LogL(C): Log(likelihood) of clustering analysis\n"
            "Time(A): Running time of admixture analysis in seconds\n"
            "Iter(A): #Iterates of admixture analysis\n"
            "Tol(A) : Tolerance of admixture analysis\n");
  EXPECT_EQ(screen_, "\nEstimates of K output to file: sim.K\n");
}

// The log likelihoods -10000, -8000, -7000, -6950 at K = 1..4: the gain flattens after K = 3.
TEST_F(Summary, DlK2PicksTheKAfterWhichTheGainFlattens) {
  one_run_each(1, {-10000.0, -8000.0, -7000.0, -6950.0});
  const std::string k = summarise();
  EXPECT_EQ(best_k(k, "DLK2"), "3");
  EXPECT_EQ(k_line(k, 2)[5], "2.222222E-01");  // DLK1(2) = 2000 / 9000
  EXPECT_EQ(k_line(k, 2)[6], "5.000000E-01");  // DLK2(2)
  EXPECT_EQ(k_line(k, 3)[6], "1.795918E+00");  // DLK2(3) = 0.126165 / 0.070251
  EXPECT_EQ(k_line(k, 4)[6], "-");
}

TEST_F(Summary, TooFewKForSomeStatistics) {
  {
    SCOPED_TRACE("K_LOW = K_HIGH");
    one_run_each(4, {-500.0});
    const std::string k = summarise();
    EXPECT_EQ(k_line(k, 4), (std::vector<std::string>{"4", "\"sim_K_4_R_1\"", "-5.0000000000E+02",
                                                       "-5.0000000000E+02", "-5.0000000000E+02",
                                                       "-", "-", "9.900990E-02"}));
    EXPECT_EQ(best_k(k, "DLK2"), "4");
    EXPECT_EQ(best_k(k, "FST/FIS"), "4");
  }
  {
    SCOPED_TRACE("K_HIGH = K_LOW + 1");
    one_run_each(2, {-500.0, -400.0});
    const std::string k = summarise();
    EXPECT_EQ(k_line(k, 2)[5], "-");
    EXPECT_EQ(k_line(k, 3)[5], "2.222222E-01");
    EXPECT_EQ(k_line(k, 3)[6], "-");
    EXPECT_EQ(best_k(k, "DLK2"), "2");
  }
  {
    SCOPED_TRACE("K = 1 alone is its own best K");
    one_run_each(1, {-500.0});
    EXPECT_EQ(best_k(summarise(), "FST/FIS"), "1");
  }
}

// S(K) = exp(K (SD/|mean|)^0.25): with SD/|mean| = 1/16 at K = 2 the spread is e, so FST/FIS is
// 0.2 / e (Fis 0). Two runs alike give S = 1, a mean of 0 included.
TEST_F(Summary, SpreadOfTheRunsDividesTheStatistics) {
  batch(2, 2, 2);
  const std::vector<ClusterRow> rows = {{5, 0.2, 0.0}, {5, -0.2, 0.0}};
  write_report(2, 1, {-937.5, 1, 1, 0.0, 1, 0, rows});
  write_report(2, 2, {-1062.5, 1, 1, 0.0, 1, 0, rows});
  EXPECT_EQ(k_line(summarise(), 2)[7], "7.357589E-02");

  write_report(2, 1, {0.0, 1, 1, 0.0, 1, 0, rows});
  write_report(2, 2, {0.0, 1, 1, 0.0, 1, 0, rows});
  const std::string k = summarise();
  EXPECT_EQ(k_line(k, 2)[7], "2.000000E-01");
  EXPECT_EQ(k_line(k, 2)[2], "0.0000000000E+00");
}

// With Scaling > 0 a run with a cluster of fewer than 2 members at K = 4 weighs 1.000125: its
// larger log likelihood -999.9 becomes -1000.0249875, below the -1000 of a run whose four
// clusters are all populated (weight 1). The best run, LogL_Max and DLK1 follow the weights.
TEST_F(Summary, WeightOfRunsWithNearlyEmptyClusters) {
  batch(3, 4, 2);
  write_report(3, 1, {-1200.0, 1, 1, 0.0, 1, 0, {}});
  write_report(3, 2, {-1200.0, 1, 1, 0.0, 1, 0, {}});
  write_report(4, 1, {-1000.0, 1, 1, 0.0, 1, 0, {}});
  write_report(4, 2, {-999.9, 1, 1, 0.0, 1, 0, {{5}, {5}, {5}, {1}}});
  for (const int32_t scaling : {0, 2}) {
    SCOPED_TRACE(scaling);
    options.Scaling = scaling;
    const std::vector<std::string> line = k_line(summarise(), 4);
    if (scaling == 0) {
      EXPECT_EQ(line[1], "\"sim_K_4_R_2\"");
      EXPECT_EQ(line[4], "-9.9990000000E+02");                // LogL_Max
      EXPECT_EQ(line[5], "1.819174E-01");                     // 200.1 / 1099.95
    } else {
      EXPECT_EQ(line[1], "\"sim_K_4_R_1\"");
      EXPECT_EQ(line[3], "-9.9990000000E+02");                // LogL_Min: the weighted worst
      EXPECT_EQ(line[4], "-1.0000000000E+03");                // LogL_Max: not the largest LogL
      EXPECT_EQ(line[5], "1.818182E-01");                     // 200 / 1100
    }
  }
}

// Runs within 1e-8 of each other: the earlier one is the best; a K whose clusters all have
// fewer than 2 members has F1 = F2 = 0 and FST/FIS = 1e-9 / S.
TEST_F(Summary, TiesAndKWithoutPopulatedClusters) {
  batch(2, 4, 3);
  for (int32_t r = 1; r <= 3; ++r) write_report(2, r, {-500.0, 1, 1, 0.0, 1, 0, {{1}, {1}}});
  write_report(3, 1, {-480.0, 1, 1, 0.0, 1, 0, {}});
  write_report(3, 2, {-480.0 + 5e-9, 1, 1, 0.0, 1, 0, {}});
  write_report(3, 3, {-481.0, 1, 1, 0.0, 1, 0, {}});
  write_report(4, 1, {-470.0, 1, 1, 0.0, 1, 0, {}});
  write_report(4, 2, {-470.0 + 5e-9, 1, 1, 0.0, 1, 0, {}});
  write_report(4, 3, {-470.0 + 2e-8, 1, 1, 0.0, 1, 0, {}});
  const std::string k = summarise();
  EXPECT_EQ(k_line(k, 2)[1], "\"sim_K_2_R_1\"");
  EXPECT_EQ(k_line(k, 2)[7], "1.000000E-09");
  EXPECT_EQ(k_line(k, 3)[1], "\"sim_K_3_R_1\"");  // run 2 is within 1e-8 of run 1
  EXPECT_EQ(k_line(k, 3)[4], "-4.8000000000E+02");
  EXPECT_EQ(k_line(k, 4)[1], "\"sim_K_4_R_3\"");  // 2e-8 above run 1 is beyond the tie
}

// Log likelihoods beyond the start values of the best-run scan (and written with a three-digit
// exponent) still give a best and a worst run.
TEST_F(Summary, ExtremeLogLikelihoodsStillNameTheRuns) {
  batch(1, 1, 2);
  write_report(1, 1, {-2e300, 1, 1, 0.0, 1, 0, {}});
  write_report(1, 2, {-3e300, 1, 1, 0.0, 1, 0, {}});
  const std::vector<std::string> line = k_line(summarise(), 1);
  ASSERT_EQ(line.size(), 8u);
  EXPECT_EQ(line[1], "\"sim_K_1_R_1\"");
  EXPECT_EQ(line[3], "-3.0000000000+300");
  EXPECT_EQ(line[4], "-2.0000000000+300");
}

// Two K with the same FST/FIS: the smaller one is named. K = 1 with the largest value (its Fst
// is clamped to 1) is not named while a larger K has a value, but keeps its line.
TEST_F(Summary, BestKByFstFisSkipsASingleClusterAndKeepsTheFirstOfATie) {
  batch(1, 3, 1);
  write_report(1, 1, {-900.0, 1, 1, 0.0, 1, 0, {{10, 1.0, 0.05}}});
  write_report(2, 1, {-800.0, 1, 1, 0.0, 1, 0, {{5, 0.3, 0.1}, {5, 0.3, 0.1}}});
  write_report(3, 1, {-790.0, 1, 1, 0.0, 1, 0, {{5, 0.3, 0.1}, {5, 0.3, 0.1}, {1, 0.9, 0.9}}});
  const std::string k = summarise();
  EXPECT_EQ(k_line(k, 1)[7], "9.523810E-01");
  EXPECT_EQ(k_line(k, 2)[7], k_line(k, 3)[7]);
  EXPECT_EQ(best_k(k, "FST/FIS"), "2");
}

// A report that is missing or cannot be read is named on the screen and left out of its K; the
// other runs of the K still count, and the run's row shows "-". Nothing is read past the end.
TEST_F(Summary, UnreadableReportsAreNamedAndLeftOut) {
  const std::string good = report_text(2, 2, {-800.0, 1, 1, 0.0, 1, 0, {}});
  const auto cut_after = [&](const std::string& text) {
    return good.substr(0, good.find(text) + text.size());
  };
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::string content;  // empty: no file
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"missing", "", "is missing"},
      {"empty", "\n", "has no line \"LogL, NumIter\""},
      {"no line ends", std::string(100000, 'x'), "has no line \"LogL, NumIter\""},
      {"cut after the LogL line", cut_after("LogL, NumIter = -8.0000000000E+02, 1\n"),
       "ends before the clustering time"},
      {"cut in the value", cut_after("LogL, NumIter = -8.00"),
       "ends before the clustering log likelihood"},
      {"no iterations", replaced("E+02, 1\n", "E+02\n"),
       "line 24 does not hold the clustering log likelihood"},
      {"no admixture", replaced("Admixture analysis:", "Next analysis:"),
       "line 26 does not hold \"Admixture analysis:\""},
      {"bad tolerance", replaced("0.0000000000E+00, 1", "none, 1"),
       "line 27 does not hold the admixture tolerance"},
      {"no table", cut_after("Fis      Fit\n"), "ends before row 1 of the F-statistics table"},
      {"short table", cut_after("Fis      Fit\n      1"),
       "ends before row 1 of the F-statistics table"},
      {"table of another K", replaced("      2        5", "      3        5"),
       "line 67 does not hold row 2 of the F-statistics table"},
      {"table without anchor", replaced("#Members", "Members"),
       "has no F-statistics table (line \"#Members\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    batch(2, 3, 2);
    write_report(2, 1, {-800.0, 1, 1, 0.0, 1, 0, {}});
    std::filesystem::remove(dir_ / name(2, 2));
    if (!c.content.empty()) write_file(dir_ / name(2, 2), c.content);
    write_report(3, 1, {-700.0, 1, 1, 0.0, 1, 0, {}});
    write_report(3, 2, {-700.0, 1, 1, 0.0, 1, 0, {}});
    const std::string k = summarise();
    EXPECT_EQ(screen_, "Warning: report sim_K_2_R_2 " + c.problem +
                           "; the run is left out of the summary\n\n"
                           "Estimates of K output to file: sim.K\n");
    EXPECT_EQ(k_line(k, 2)[1], "\"sim_K_2_R_1\"");
    EXPECT_EQ(k_line(k, 3)[5], "1.333333E-01");  // 100 / 750
    EXPECT_NE(k.find("\n2   2 \"sim_K_2_R_2\"       -       -                 -       -       -"
                     "                 -\n"),
              std::string::npos)
        << k;
  }
}

// Reports whose lines end in CR LF (copied through another system) are summarised as they were
// written: the same .K, byte for byte, and no report left out.
TEST_F(Summary, ReportsWithCarriageReturnsBeforeTheirLineEndsGiveTheSameSummary) {
  batch(1, 3, 2);
  const auto report_of = [](int32_t K, int32_t run) {
    RunReport r{-1000.0 + 100.0 * K + 3.0 * run, 100 * K + run, K, 1e-7 * run, 10 + K, run, {}};
    r.clusters.assign(static_cast<size_t>(K), ClusterRow{4 + run, 0.05 * K, 0.01 * run});
    return report_text(K, run, r);
  };
  for (int32_t K = 1; K <= 3; ++K) {
    for (int32_t run = 1; run <= 2; ++run) write_file(dir_ / name(K, run), report_of(K, run));
  }
  const std::string lf = summarise();
  for (int32_t K = 1; K <= 3; ++K) {
    for (int32_t run = 1; run <= 2; ++run) {
      write_file(dir_ / name(K, run), with_crlf_line_ends(report_of(K, run)));
    }
  }
  EXPECT_EQ(summarise(), lf);
  EXPECT_EQ(screen_, "\nEstimates of K output to file: sim.K\n");
}

// A K with no readable report shows "-" in its line, and so do the statistics that need it; a
// folder in place of a report is not read.
TEST_F(Summary, KWithoutReportsShowsDashes) {
  batch(1, 4, 1);
  write_report(1, 1, {-1000.0, 1, 1, 0.0, 1, 0, {{10, 1.0, 0.0}}});
  std::filesystem::create_directory(dir_ / name(2, 1));
  write_report(3, 1, {-700.0, 1, 1, 0.0, 1, 0, {}});
  write_report(4, 1, {-690.0, 1, 1, 0.0, 1, 0, std::vector<ClusterRow>(4, {5, 0.05, 0.01})});
  const std::string k = summarise();
  EXPECT_NE(screen_.find("Warning: report sim_K_2_R_1 is not a regular file"), std::string::npos);
  EXPECT_EQ(k_line(k, 2), (std::vector<std::string>{"2", "-", "-", "-", "-", "-", "-", "-"}));
  EXPECT_EQ(k_line(k, 3)[5], "-");  // DLK1(3) needs K = 2
  EXPECT_EQ(k_line(k, 3)[6], "-");
  EXPECT_EQ(k_line(k, 4)[5], "1.438849E-02");
  EXPECT_EQ(best_k(k, "DLK2"), "1");  // no DLK2 value: K_LOW, as with fewer than three K
  EXPECT_EQ(best_k(k, "FST/FIS"), "3");

  std::filesystem::remove(dir_ / name(1, 1));
  EXPECT_EQ(best_k(summarise(), "DLK2"), "-");  // K_LOW itself has no report
}

TEST_F(Summary, SummaryThatCannotBeWrittenStopsTheProgram) {
  one_run_each(1, {-500.0});
  set_output_failure_for_tests("sim.K");
  ::testing::internal::CaptureStdout();
  expect_fatal_stop([] { outputsum(); }, "Error in writing file sim.K", "outputsum");
  ::testing::internal::GetCapturedStdout();
  set_output_failure_for_tests("");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sim.K"));
}

}  // namespace
}  // namespace grelvantor::testing
