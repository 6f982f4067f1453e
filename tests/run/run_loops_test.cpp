// The K and replicate loops with the analyses still placeholders: run file names, the banner at
// the head of each result file, the skip rule with its message and its one pause, the deletions
// of the skip levels and the phase stamps.
#include "run/run_loops.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "admixture/admixture.h"
#include "anneal/anneal.h"
#include "common/admixture_result.h"
#include "common/output_file.h"
#include "common/sample_info.h"
#include "genotype/sample_fixture.h"
#include "relatedness/relatedness.h"
#include "run/banner.h"
#include "run/fatal.h"
#include "support/fatal_capture.h"
#include "support/process.h"
#include "support/relatedness_file.h"

namespace grelvantor {
namespace {

namespace fs = std::filesystem;

// A clock that moves one second at every reading, so pauses end at once and every stamp differs.
struct SteppingClock {
  double now = 0.0;
  int64_t readings = 0;
  void install() {
    set_clock_source({[](int& h, int& m, int& s) { h = 10, m = 0, s = 0; },
                      [this] {
                        ++readings;
                        return now += 1.0;
                      }});
  }
};

class RunLoopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_records();
    reset_skipped_run_count();
    // No genotypes here: the search is replaced by a fixed result, with the least of the records
    // that the report of the run prints, and the admixture estimate by a fixed one that leaves
    // what the hybrid classes and migration rates read of it (even proportions, every frequency
    // 0.5; no non-empty cluster, so no genotype is read), the sampling locations and the names of
    // the pre-set populations that the migration tables print.
    set_anneal_override([](int64_t& it, double& logl) {
      it = 0, logl = 0.0;
      testing::fill_report_records();
    });
    set_admixture_override([](int32_t) {
      const int32_t K = context.numpop, N = options.numindiv;
      admixture.indivq.resize(1, K, 1, N, 1.0f / static_cast<float>(K));
      admixture.allelefre.resize(1, genotypes.nallallele, 1, K, 0.5);
      sample.source.resize(1, N);
      for (int32_t i = 1; i <= N; ++i) sample.source(i) = 1 + (i - 1) % K;
      sample.PopID.assign(static_cast<size_t>(K), "P");
    });
    clock.install();
    options.outfile = (dir / "out").string();
    options.numindiv = 10;
    options.K_LOW = 2;
    options.K_HIGH = 3;
    options.NumRun = 2;
    options.Model = 2;
    options.KinShipQ = 0;
    // No admixture estimate either: kinship is stamped, not computed.
    set_kinship_override([] {});
    layout.numlocithd = layout.numthdmk = layout.mkl2 = 4;
    genotypes.nallallele = 8;
    genotypes.maxnumallele = 2;
  }
  void TearDown() override {
    set_anneal_override({});
    set_admixture_override({});
    reset_clock_source();
    reset_skipped_run_count();
    set_kinship_override({});
    testing::reset_records();
  }
  std::string run_file(int K, int run) const {
    return options.outfile + "_K_" + std::to_string(K) + "_R_" + std::to_string(run);
  }
  // Runs the loops and returns what process 0 printed.
  std::string loops() {
    ::testing::internal::CaptureStdout();
    run_k_and_replicate_loops();
    return ::testing::internal::GetCapturedStdout();
  }
  static std::string skip_message(const std::string& file) {
    return "Output file, " + file + ", exist. This run will be skipped.\n" +
           "To conduct the analysis anew, please delete this and other associated output files.\n";
  }
  static size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  testing::TempDir dir;
  SteppingClock clock;
};

TEST_F(RunLoopsTest, EveryRunWritesItsResultFileStartingWithTheBanner) {
  const std::string screen = loops();
  const std::string banner = std::string(65, '-') +
                             "\nGrelvantor, Version 1.5.0.0, Build 20240925\n" +
                             std::string(65, '-') + "\n\n";
  for (int K = 2; K <= 3; ++K) {
    for (int run = 1; run <= 2; ++run) {
      ASSERT_TRUE(fs::exists(run_file(K, run))) << K << " " << run;
      const std::string report = testing::read_file(run_file(K, run));
      EXPECT_EQ(report.substr(0, banner.size()), banner);
      EXPECT_NE(report.find("Summary of analyses of Run = " + std::to_string(run) + " at K = " +
                            std::to_string(K)),
                std::string::npos);
      for (const char* side : {".Q", ".Admix.Log", ".Log"}) {
        EXPECT_TRUE(fs::exists(run_file(K, run) + side)) << side;
      }
      EXPECT_NE(screen.find("ML clustering : K = " + std::to_string(K) +
                            ", Replicate run = " + std::to_string(run)),
                std::string::npos);
    }
  }
  EXPECT_EQ(skipped_run_count(), 0);
  EXPECT_EQ(screen.find("skipped"), std::string::npos);
  EXPECT_EQ(context.numpop, 3);
  EXPECT_EQ(context.cnumpop, "3");
  EXPECT_EQ(context.croutfile, run_file(3, 2));
}

TEST_F(RunLoopsTest, ExistingResultFilesAreSkippedWithOnePauseForTheWholeProgram) {
  loops();
  testing::write_file(run_file(2, 1), "kept");
  const int64_t before = clock.readings;
  const std::string screen = loops();
  EXPECT_EQ(skipped_run_count(), 4);
  for (int K = 2; K <= 3; ++K) {
    for (int run = 1; run <= 2; ++run) {
      EXPECT_EQ(occurrences(screen, skip_message(run_file(K, run))), 1u) << K << " " << run;
      // Each skipped run still announces itself, and its message follows the announcement.
      EXPECT_LT(screen.find("ML clustering : K = " + std::to_string(K) +
                            ", Replicate run = " + std::to_string(run)),
                screen.find(skip_message(run_file(K, run))));
    }
  }
  EXPECT_EQ(testing::read_file(run_file(2, 1)), "kept");
  // Only the pause reads the clock when every run is skipped: one 3-second pause reads it at its
  // start and at each of the three seconds that pass.
  EXPECT_EQ(clock.readings - before, 4);
  // A later batch of skips in the same program does not pause again.
  const int64_t again = clock.readings;
  loops();
  EXPECT_EQ(skipped_run_count(), 8);
  EXPECT_EQ(clock.readings, again);
}

TEST_F(RunLoopsTest, LowerSkipLevelsDeleteFirstSoNoRunIsSkipped) {
  for (int32_t skip : {0, 1}) {
    loops();
    testing::write_file(run_file(3, 2) + ".MidResult", "checkpoint");
    testing::write_file(run_file(3, 2) + ".MidResult1", "checkpoint");
    options.skip = skip;
    reset_skipped_run_count();
    const std::string screen = loops();
    EXPECT_EQ(skipped_run_count(), 0) << skip;
    EXPECT_EQ(screen.find("skipped"), std::string::npos) << skip;
    EXPECT_EQ(testing::read_file(run_file(3, 2)).substr(0, 65), std::string(65, '-'));
    EXPECT_EQ(fs::exists(run_file(3, 2) + ".MidResult"), skip == 1) << skip;
    EXPECT_EQ(fs::exists(run_file(3, 2) + ".MidResult1"), skip == 1) << skip;
    options.skip = 2;
  }
}

// A run whose files cannot all be written stops, and leaves no result file: the next start of
// the program carries the run out again instead of skipping it.
TEST_F(RunLoopsTest, ARunThatCouldNotWriteItsLogLeavesNoResultFile) {
  options.K_HIGH = 2;
  options.NumRun = 1;
  set_output_failure_for_tests("_R_1.Log");  // not .Admix.Log
  testing::expect_fatal_stop([] {
    ::testing::internal::CaptureStdout();
    struct Release {
      ~Release() { ::testing::internal::GetCapturedStdout(); }
    } release;
    run_k_and_replicate_loops();
  },
                             "Error writing file " + run_file(2, 1) +
                                 ".Log!\nThe disk may be full. No result file of this run is left "
                                 "in place.",
                             "formlog");
  set_output_failure_for_tests("");
  EXPECT_FALSE(fs::exists(run_file(2, 1)));
  loops();
  EXPECT_EQ(skipped_run_count(), 0);
  EXPECT_TRUE(fs::exists(run_file(2, 1)));
}

TEST_F(RunLoopsTest, EmptyRangesSetUpNoRun) {
  struct Case {
    int32_t k_low, k_high, runs;
  };
  for (const Case c : {Case{3, 2, 2}, Case{2, 3, 0}}) {
    options.K_LOW = c.k_low;
    options.K_HIGH = c.k_high;
    options.NumRun = c.runs;
    const std::string screen = loops();
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(screen.find("ML clustering"), std::string::npos);
  }
}

TEST_F(RunLoopsTest, PhaseStampsShowZeroForPhasesThatDidNotRun) {
  options.K_HIGH = 2;
  options.NumRun = 1;
  loops();
  const auto& t = context.comtime;
  EXPECT_EQ(t[1] - t[0], 1);  // one reading per stamp
  EXPECT_EQ(t[2] - t[1], 1);
  EXPECT_EQ(t[3], t[2]);
  EXPECT_EQ(t[4], t[2]);
  EXPECT_EQ(t[5], t[2]);
  EXPECT_EQ(context.comtime2[3], 0);

  // Migration model with kinship and K-means: every phase gets a stamp of its own. K-means reads
  // the relatedness file of the output name.
  fs::remove(run_file(2, 1));
  options.Model = 4;
  options.KinShipQ = 1;
  options.UseKMeans = 1;
  options.rfile1 = options.outfile + ".Relatedness1";
  testing::write_relatedness_values(options.rfile1,
                                    testing::upper_triangle(options.numindiv, testing::patterned_pair));
  loops();
  EXPECT_LT(t[2], t[3]);
  EXPECT_LT(t[3], t[4]);
  EXPECT_LT(t[4], t[5]);
  EXPECT_LT(context.comtime2[3], context.comtime2[4]);
}

}  // namespace
}  // namespace grelvantor
