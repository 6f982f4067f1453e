// The whole estimate on samples simulated with known admixture: the proportions come back close
// to the truth (after the best relabelling of the clusters), from the partition of each
// individual's main cluster; with one E-step block per pass the estimate is the same on 1 to 4
// threads, and with several blocks it repeats itself on the same thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "admixture/admixture_fixture.h"
#include "common/parallel.h"

namespace grelvantor {
namespace {

testing::SimSample sample(int32_t n, int32_t loci, double missing, uint64_t seed) {
  testing::AdmixSpec spec;
  spec.base.numindiv = n;
  spec.base.numloci = loci;
  spec.base.numpops = 3;
  spec.base.fst = 0.05;
  spec.base.missing = missing;
  spec.base.monomorphic = 0.0;
  spec.base.seed = seed;
  spec.alpha = 0.5;
  return testing::simulate_admixed_sample(spec);
}

TEST(AdmixtureRecovery, ProportionsOfADirichletSampleComeBack) {
  // A modest sample; the benchmark admixture_recovery_bench measures 500 x 10000.
  const testing::SimSample s = sample(200, 3000, 0.01, 11);
  testing::AdmixtureFixture fx(s, 3);
  testing::run_estimate();
  const double rmse = testing::admixture_rmse_best_permutation(s, testing::estimated_proportions());
  RecordProperty("rmse", std::to_string(rmse));
  RecordProperty("iterations", admixture.admixn);
  EXPECT_LE(rmse, 0.085);
}

// Every loop of the estimate runs threaded however few loci a test sample has; the thread count
// and the thresholds are put back at the end of the test.
struct ThreadedLoops {
  LocusThreading saved = locus_threading;
  ThreadedLoops() { locus_threading = {1, 1, 1, 1}; }
  ~ThreadedLoops() {
    locus_threading = saved;
    layout.ompthd = 1;
    par_set_threads(1);
  }
};

std::vector<float> estimate_on(const testing::SimSample& s, int32_t threads) {
  testing::AdmixtureFixture fx(s, 3);
  layout.ompthd = threads;
  par_set_threads(threads);
  testing::run_estimate();
  return admixture.indivq.vec();
}

TEST(AdmixtureRecovery, SameEstimateOnOneToFourThreads) {
  // At most 500 loci: the E-step takes one block per pass, and the loops whose loci each write
  // their own entries give the same result on any number of threads.
  const ThreadedLoops threaded;
  const testing::SimSample s = sample(20, 150, 0.0, 5);
  const std::vector<float> reference = estimate_on(s, 1);
  for (const int32_t threads : {2, 3, 4}) {
    EXPECT_EQ(estimate_on(s, threads), reference) << threads << " threads";
  }
}

TEST(AdmixtureRecovery, ThreadedEStepRepeatsItselfAndStaysClose) {
  // More than 500 loci: the E-step sums T blocks, so another thread count may round otherwise,
  // but the same count gives the same estimate every time.
  const ThreadedLoops threaded;
  const testing::SimSample s = sample(24, 700, 0.02, 8);
  const std::vector<float> serial = estimate_on(s, 1);
  for (const int32_t threads : {2, 3}) {
    const std::vector<float> first = estimate_on(s, threads);
    EXPECT_EQ(estimate_on(s, threads), first) << threads << " threads";
    ASSERT_EQ(first.size(), serial.size());
    for (size_t e = 0; e < first.size(); ++e) {
      ASSERT_NEAR(first[e], serial[e], 0.01) << threads << " threads, entry " << e;
    }
  }
}

}  // namespace
}  // namespace grelvantor
