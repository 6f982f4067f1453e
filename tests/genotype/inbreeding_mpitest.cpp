// The run-wide set-up, the inbreeding summary, the layout choice and the skip rule over 1, 2 and
// 3 processes: each process holds only its own slice of a common simulated sample, and every
// process must end with the figures of a plain computation on the whole sample.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "admixture/admixture.h"
#include "anneal/anneal.h"
#include "common/parallel.h"
#include "genotype/genotype.h"
#include "genotype/sample_fixture.h"
#include "run/fatal.h"
#include "run/run_loops.h"
#include "run/setup.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::Sample;

// Sets this process's slice of the sample up and summarises it.
void summarise_slice(const Sample& s) {
  testing::reset_records();
  const auto slice = testing::even_slice(s.L(), par_rank(), par_size());
  const auto first = testing::even_slice(s.L(), 0, par_size());
  testing::load_slice(s, slice[0], slice[1], first[1] - first[0] + 1);
  layout.ompthd = 2;
  par_set_threads(2);
  SetPara();
  ComIndInb();
  par_set_threads(1);
}

// The same value on every process.
bool agreed(double value) { return par_max(value) == value && -par_max(-value) == value; }

void expect_whole_sample_figures(const Sample& s) {
  const testing::PlainSummary plain = testing::plain_inbreeding(s);
  const InbreedingSummary& r = inbreeding;
  for (int32_t i = 1; i <= s.N; ++i) {
    const auto& t = plain.indgtype[static_cast<size_t>(i - 1)];
    ASSERT_EQ(r.indgtype(0, i), t[0]) << i;
    ASSERT_EQ(r.indgtype(1, i), t[1]) << i;
    ASSERT_EQ(r.indgtype(2, i), t[2]) << i;
    ASSERT_NEAR(r.indinb(i), plain.F[static_cast<size_t>(i - 1)], 2e-6) << i;
    ASSERT_TRUE(agreed(r.indinb(i))) << i;
  }
  for (int32_t j = 0; j <= s.N; ++j) {
    ASSERT_EQ(r.mislocdist(j), plain.mislocdist[static_cast<size_t>(j)]) << j;
  }
  for (int64_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    EXPECT_NEAR(r.weight(l), plain.weight[static_cast<size_t>(l - 1)], 1e-14) << l;
  }
  EXPECT_DOUBLE_EQ(r.weightmax, plain.weightmax);
  EXPECT_DOUBLE_EQ(r.weightdif, plain.weightdif);
  EXPECT_EQ(r.gsamemis, plain.gsamemis);
  for (double v : r.indinbsd) EXPECT_TRUE(agreed(v));
  EXPECT_TRUE(agreed(r.meaninb));
  EXPECT_TRUE(agreed(r.missfre));
  EXPECT_TRUE(agreed(r.numnegf));
}

TEST(InbreedingCollective, SnpSampleSplitOverProcesses) {
  const Sample s = testing::simulate(true, 300, 37, 2, 99u);
  summarise_slice(s);
  expect_whole_sample_figures(s);
  EXPECT_EQ(genotypes.nallallelet, 74);
  EXPECT_EQ(genotypes.maxnumallele, 2);
  EXPECT_EQ(genotypes.minnumallele, 2);
  testing::reset_records();
}

TEST(InbreedingCollective, GeneralSampleSplitOverProcesses) {
  Sample s = testing::simulate(false, 200, 23, 6, 7u);
  for (testing::Pair& p : s.pairs[20]) p = p[1] < 1 ? p : testing::Pair{1, 1};
  s.numallele[20] = 1;
  summarise_slice(s);
  expect_whole_sample_figures(s);
  int32_t total = 0, most = 0, fewest = 200;
  for (int32_t k : s.numallele) {
    total += k;
    most = std::max(most, k);
    fewest = std::min(fewest, k);
  }
  EXPECT_EQ(genotypes.nallallelet, total);
  EXPECT_EQ(genotypes.maxnumallele, most);
  EXPECT_EQ(genotypes.minnumallele, fewest);
  testing::reset_records();
}

TEST(InbreedingCollective, ProcessWithoutLociContributesNeutralValues) {
  // Two loci: with three processes the last one holds none.
  const Sample s = testing::make_sample(
      false, {{{1, 2}, {1, 1}, {2, 2}, {1, 2}}, {{1, 3}, {2, 2}, {3, 3}, {1, 2}}});
  summarise_slice(s);
  EXPECT_EQ(genotypes.maxnumallele, 3);
  EXPECT_EQ(genotypes.minnumallele, 2);
  EXPECT_EQ(genotypes.nallallelet, 5);
  expect_whole_sample_figures(s);
  testing::reset_records();
}

TEST(SetupCollective, LayoutChoiceUsesTheLargestAlleleCount) {
  testing::reset_records();
  options.numindiv = 1000;
  options.outfile = "unused";
  layout.numlocithd = 10;
  context.numpop = 2;
  context.cnumpop = itod(2);
  context.nprowcol = -1;
  // 772 alleles everywhere but on the last of several processes, which has 773.
  genotypes.nallallele = (par_size() > 1 && par_rank() == par_size() - 1) ? 773 : 772;
  InitialVar(1);
  EXPECT_EQ(context.nprowcol, par_size() > 1 ? 0 : 1);
  testing::reset_records();
}

// Runs the loops on every process; process 0 alone sees the real output directory.
TEST(RunLoopsCollective, SkipDecisionOfProcessZeroHoldsEverywhere) {
  std::array<char, 1024> shared{};
  std::unique_ptr<testing::TempDir> dir;
  if (par_rank() == 0) {
    dir = std::make_unique<testing::TempDir>();
    const std::string path = dir->path().string();
    ASSERT_LT(path.size(), shared.size());
    std::memcpy(shared.data(), path.data(), path.size());
  }
  par_broadcast(std::span<char>(shared.data(), shared.size()));
  const std::filesystem::path base(shared.data());

  testing::reset_records();
  reset_skipped_run_count();
  // No genotypes here: the search is replaced by a fixed result, with the records the reports
  // print, and the admixture estimate by nothing.
  set_anneal_override([](int64_t& it, double& logl) {
    it = 0, logl = 0.0;
    testing::fill_report_records();
  });
  set_admixture_override([](int32_t) {});
  double now = 0.0;
  set_clock_source(
      {[](int& h, int& m, int& s) { h = 9, m = s = 0; }, [&now] { return now += 1.0; }});
  options.numindiv = 10;
  options.K_LOW = 1;
  options.K_HIGH = 2;
  options.NumRun = 2;
  options.Model = 2;
  layout.numlocithd = layout.numthdmk = layout.mkl2 = 2;
  genotypes.nallallele = 4;
  genotypes.maxnumallele = 2;

  // First pass: no result files, every run carried out (process 0 writes them).
  options.outfile = (base / "out").string();
  run_k_and_replicate_loops();
  EXPECT_EQ(skipped_run_count(), 0);
  par_barrier();
  if (par_rank() == 0) {
    EXPECT_TRUE(std::filesystem::exists(base / "out_K_2_R_2"));
  }

  // Second pass: the other processes look at a directory where nothing exists; process 0's
  // answer decides for them, so all skip every run and nobody waits at a barrier alone.
  if (par_rank() != 0) options.outfile = (base / "missing" / "out").string();
  run_k_and_replicate_loops();
  EXPECT_EQ(skipped_run_count(), 4);
  EXPECT_EQ(par_max(skipped_run_count()), par_min(skipped_run_count()));
  set_anneal_override({});
  set_admixture_override({});
  reset_clock_source();
  reset_skipped_run_count();
  testing::reset_records();
  par_barrier();
}

}  // namespace
}  // namespace grelvantor
