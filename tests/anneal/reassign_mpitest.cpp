// The reassignment and the split across MPI processes: each process holds a slice of the loci,
// all draw the same numbers, sum their scores or similarities and make the same choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "anneal/anneal_fixture.h"
#include "anneal/anneal_internal.h"
#include "anneal/process_slice.h"
#include "common/cluster_records.h"
#include "common/parallel.h"
#include "run/random.h"

namespace grelvantor {
namespace {

using testing::DataKind;
using testing::Fixture;
using testing::FixtureOptions;

using testing::sliced;

// True only when every process holds the same value: the largest value equals the negated largest
// of the negated values, which is the smallest.
bool same_on_all_processes(double value) { return par_max(value) == -par_max(-value); }
bool same_on_all_processes(int32_t value) { return par_max(value) == par_min(value); }

// Each of the two runs, 1600 loci and 2 loci, slices its loci over the processes, so no process
// sees the whole likelihood by itself.
TEST(UpdateqAcrossProcesses, ScoresSumToTheLikelihoodOfAllLociAndTheChoiceAgrees) {
  for (const int32_t L : {1600, 2}) {
    FixtureOptions o;
    o.kind = DataKind::Mixed;
    o.N = 15;
    o.K = 3;
    o.NumLoci = L;
    o.missing = 0.1;
    o.half_missing = 0.1;
    o.seed = 21;
    const Fixture f = testing::build_fixture(sliced(o));
    layout.ompthd = 2;
    updateqvar.thread_loci = 1;
    const std::string what = std::to_string(L) + " loci";

    // Score-only pass: each process scores its own slice; the sums are those of all loci.
    for (int32_t i = 1; i <= o.N; ++i) {
      // The own cluster is skipped below; every other score is a per-process partial that must add
      // up, over processes, to the direct score on the loci of the window.
      updateq(i, 0.05, 0, -1.0);
      const std::vector<int32_t> loci = testing::window_loci(updateqvar.window);
      for (int32_t k = 1; k <= o.K; ++k) {
        if (k == partition.ClusterID(i)) continue;
        const double expected = par_sum(testing::direct_score(f, i, k, loci));
        EXPECT_NEAR(par_sum(annealvar.q(k)), expected, 1e-4 + 1e-6 * std::fabs(expected)) << what;
      }
    }

    // Full calls with the program's generator, seeded alike: every process chooses alike.
    options.idum = -17;
    ran1_state = Ran1State{};
    options.Scaling = 1;
    for (int32_t round = 0; round < 3; ++round) {
      for (int32_t i = 1; i <= o.N; ++i) {
        const int32_t c = partition.ClusterID(i);
        const double rate = round == 0 ? 0.05 : (round == 1 ? 0.3 : 0.6);
        updateq(i, rate, round == 2 ? 1 : 0, 1.0 + round);
        EXPECT_TRUE(same_on_all_processes(partition.ClusterID(i))) << what << ", individual " << i;
        for (int32_t k = 1; k <= o.K; ++k) {
          EXPECT_TRUE(same_on_all_processes(annealvar.q(k))) << what << ", cluster " << k;
        }
        EXPECT_TRUE(same_on_all_processes(updateqvar.loci_used)) << what;
        // With 1600 loci every locus is counted as used; with 2 loci none are.
        EXPECT_EQ(updateqvar.loci_used, L > 1000 ? L : 0) << what;
        // The individual goes back to its cluster, so each round starts from the same partition.
        partition.ClusterID(i) = c;
      }
    }
    // Equal generator state at the end means every process made the same number of draws.
    EXPECT_TRUE(same_on_all_processes(ran1_state.IY));
  }
}

TEST(SplitAcrossProcesses, SimilaritiesAreSummedOverTheSlices) {
  FixtureOptions o;
  o.kind = DataKind::Snp;
  o.N = 10;
  o.K = 2;
  o.NumLoci = 30;
  o.missing = 0.1;
  o.seed = 4;
  // Individual 1 is alone in cluster 2; the other nine sit in cluster 1.
  o.assign = {2, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const Fixture f = testing::build_fixture(sliced(o));
  moves.indiv(1) = 1;
  std::vector<float> expected(9, 0.0f);
  // Similarities are summed in locus order over all loci, skipping loci where individual 1 has no
  // usable second value and candidates without one.
  for (int32_t l = 1; l <= o.NumLoci; ++l) {
    const testing::Pair s = f.pair(1, l);
    if (s[1] <= 0) continue;
    for (int32_t w = 1; w <= 9; ++w) {
      const testing::Pair b = f.pair(w + 1, l);
      if (b[1] >= 1) expected[static_cast<size_t>(w - 1)] += split_similarity(s[0], s[1], b[0], b[1]);
    }
  }
  options.idum = -3;
  ran1_state = Ran1State{};
  int32_t moved = 1;
  split(1, 9, moved);
  // The summed similarity over the slices must equal the all-loci sum exactly, not just within a
  // tolerance.
  for (int32_t w = 1; w <= 9; ++w) EXPECT_EQ(moves.sim(w), expected[static_cast<size_t>(w - 1)]);
  EXPECT_TRUE(same_on_all_processes(moved));
  for (int32_t j = 1; j <= moved; ++j) EXPECT_TRUE(same_on_all_processes(moves.indiv(j)));
  for (int32_t i = 1; i <= o.N; ++i) EXPECT_TRUE(same_on_all_processes(partition.ClusterID(i)));
}

}  // namespace
}  // namespace grelvantor
