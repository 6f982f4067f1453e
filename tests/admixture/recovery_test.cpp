// The whole estimate on samples simulated with known admixture: the proportions come back close
// to the truth (after the best relabelling of the clusters), from the partition of each
// individual's main cluster; and with one E-step block per pass and equal locus weights the
// estimate is the same on 1 and 4 threads.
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

TEST(AdmixtureRecovery, SameEstimateOnOneToFourThreads) {
  // Small, since every individual opens parallel regions (the frequency re-estimate alone is
  // compared on 1 to 4 threads in frequency_estimate_test.cpp).
  const testing::SimSample s = sample(20, 150, 0.0, 5);
  std::vector<float> reference;
  for (const int32_t threads : {1, 4}) {
    testing::AdmixtureFixture fx(s, 3);
    layout.ompthd = threads;
    par_set_threads(threads);
    testing::run_estimate();
    if (threads == 1) {
      reference = admixture.indivq.vec();
    } else {
      EXPECT_EQ(admixture.indivq.vec(), reference) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace grelvantor
