// The annealing search end to end on small generated samples: the two generated groups are found,
// the run's checkpoint pair and search log are written, a finished checkpoint ends a rerun at
// once, one cluster or one individual per cluster runs no step, and the thread count does not
// change the result.
#include "anneal/anneal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "anneal/search_fixture.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "likelihood/likelihood.h"
#include "run/setup.h"

namespace grelvantor {
namespace {

using testing::DataKind;
namespace fs = std::filesystem;

struct Result {
  int64_t iterations = -1;
  double best = 0.0;
  std::vector<int32_t> ids;
  std::string screen;
};

Result run_search() {
  Result r;
  ::testing::internal::CaptureStdout();
  Anneal(r.iterations, r.best);
  r.screen = ::testing::internal::GetCapturedStdout();
  r.ids = testing::cluster_ids();
  return r;
}

// True when the partition equals the generating one up to the names of the clusters.
bool same_grouping(const std::vector<int32_t>& ids, int32_t K) {
  std::vector<int32_t> name(static_cast<size_t>(K) + 1, 0);
  for (size_t i = 0; i < ids.size(); ++i) {
    const int32_t truth = static_cast<int32_t>(i) % K + 1;
    int32_t& n = name[static_cast<size_t>(truth)];
    if (n == 0) n = ids[i];
    if (n != ids[i]) return false;
  }
  return true;
}

testing::FixtureOptions separated(DataKind kind, int32_t N, int32_t K, int32_t L) {
  testing::FixtureOptions o;
  o.kind = kind;
  o.N = N;
  o.K = K;
  o.NumLoci = L;
  o.separated = true;
  o.missing = 0.02;
  return o;
}

class AnnealEndToEnd : public ::testing::TestWithParam<DataKind> {};

TEST_P(AnnealEndToEnd, FindsTheGeneratedGroupsAndWritesItsFiles) {
  testing::SearchFixture fx(separated(GetParam(), 40, 2, 60));
  const Result r = run_search();
  EXPECT_GT(r.iterations, 0);
  EXPECT_TRUE(same_grouping(r.ids, 2));
  // The returned best is the log likelihood of the returned partition.
  for (int32_t k = 1; k <= 2; ++k) partition.clusterlogl(k) = 0.0;
  moves.updateptype = 0;
  moves.k3n1na = -1;
  moves.idplus = 0;
  double full = 0.0;
  ComputeLogL(full);
  EXPECT_NEAR(full, r.best, 1e-7 * std::abs(full));
  // Sizes agree with the partition.
  EXPECT_EQ(partition.clustersize(1) + partition.clustersize(2), 40);
  for (const char* ext : {".MidResult", ".MidResult1", ".Log1"}) {
    EXPECT_TRUE(fs::exists(context.croutfile + ext)) << ext;
  }
  EXPECT_EQ(fs::file_size(context.croutfile + ".MidResult1"), 40u * 4u);

  // A rerun from the finished checkpoint ends at once with the stored partition and move count.
  const Result again = run_search();
  EXPECT_EQ(again.iterations, r.iterations);
  EXPECT_EQ(again.ids, r.ids);
  EXPECT_NEAR(again.best, r.best, 1e-7 * std::abs(r.best));
  EXPECT_NE(again.screen.find("Continuing running from last break point"), std::string::npos);

  // Without its partition file the checkpoint is not used: a fresh search.
  fs::remove(context.croutfile + ".MidResult1");
  const Result fresh = run_search();
  EXPECT_NE(fresh.screen.find("Randomizing start cluster membership"), std::string::npos);
  EXPECT_TRUE(same_grouping(fresh.ids, 2));
}

INSTANTIATE_TEST_SUITE_P(Kinds, AnnealEndToEnd,
                         ::testing::Values(DataKind::Snp, DataKind::MultiAllelic),
                         [](const auto& info) {
                           return std::string(info.param == DataKind::Snp ? "Snp" : "MultiAllelic");
                         });

TEST(AnnealNoSteps, OneClusterOrOneIndividualPerClusterKeepsTheStart) {
  for (const int32_t K : {1, 12}) {
    SCOPED_TRACE("K=" + std::to_string(K));
    testing::SearchFixture fx(separated(DataKind::Snp, 12, K, 30));
    const Result r = run_search();
    EXPECT_EQ(r.iterations, 0);
    double start = 0.0;
    for (int32_t k = 1; k <= K; ++k) partition.clusterlogl(k) = 0.0;
    moves.updateptype = 0;
    moves.k3n1na = -1;
    moves.idplus = 0;
    ComputeLogL(start);
    EXPECT_NEAR(r.best, start, 1e-9 * std::abs(start));
    EXPECT_TRUE(fs::exists(context.croutfile + ".MidResult"));
  }
}

TEST(AnnealThreads, FourThreadsGiveTheResultOfOne) {
  std::vector<Result> results;
  for (const int32_t threads : {1, 4}) {
    testing::SearchFixture fx(separated(DataKind::Snp, 60, 3, 80));
    layout.ompthd = threads;
    par_set_threads(threads);
    results.push_back(run_search());
    par_set_threads(1);
  }
  EXPECT_EQ(results[0].ids, results[1].ids);
  EXPECT_EQ(results[0].iterations, results[1].iterations);
  EXPECT_EQ(results[0].best, results[1].best);
}

// With two and with four threads (locus ranges split over the threads in the likelihood, the
// count updates and the reassignment scan, whose windows here are short enough for all of them
// only because the test lowers the scan's share per thread) a search repeats itself bit for bit.
TEST(AnnealThreads, TwoAndFourThreadSearchesRepeatThemselves) {
  for (const int32_t threads : {2, 4}) {
    std::vector<Result> results;
    for (int repeat = 0; repeat < 2; ++repeat) {
      testing::SearchFixture fx(separated(DataKind::Snp, 30, 3, 800));
      layout.ompthd = threads;
      updateqvar.thread_loci = 100;
      par_set_threads(threads);
      results.push_back(run_search());
      par_set_threads(1);
    }
    EXPECT_EQ(results[0].ids, results[1].ids) << threads << " threads";
    EXPECT_EQ(results[0].iterations, results[1].iterations) << threads << " threads";
    EXPECT_EQ(results[0].best, results[1].best) << threads << " threads";
  }
}

// The two layouts of the log allele-frequency table are two addressings of the same numbers: a
// search with the cluster-first layout imposed makes the moves, finds the partition and reaches
// the likelihoods of the search with the allele-first layout, bit for bit.
TEST(AnnealLayouts, BothFrequencyLayoutsGiveTheSameSearch) {
  for (const DataKind kind : {DataKind::Snp, DataKind::Mixed, DataKind::MultiAllelic}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::vector<Result> results;
    std::vector<std::vector<double>> cluster_logl;
    for (const int32_t imposed : {0, 1}) {
      testing::SearchFixture fx(separated(kind, 45, 3, 60));
      context.nprowcol = imposed;
      ::testing::internal::CaptureStdout();
      InitialVar(1);
      ::testing::internal::GetCapturedStdout();
      ASSERT_EQ(clusters.AlleleP.extent1(), imposed == 1 ? 3 : int64_t{genotypes.nallallele});
      results.push_back(run_search());
      EXPECT_EQ(context.nprowcol, imposed);
      cluster_logl.emplace_back(partition.clusterlogl.data(), partition.clusterlogl.data() + 3);
    }
    EXPECT_EQ(results[0].ids, results[1].ids);
    EXPECT_EQ(results[0].iterations, results[1].iterations);
    EXPECT_EQ(results[0].best, results[1].best);
    EXPECT_EQ(cluster_logl[0], cluster_logl[1]);
  }
}

}  // namespace
}  // namespace grelvantor
