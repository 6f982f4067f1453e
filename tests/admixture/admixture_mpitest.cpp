// The estimate over 1 to 3 processes, each holding a slice of the loci: every process ends with
// the same proportions, tolerances and iteration count, and they agree with the estimate of one
// process holding every locus up to the rounding of the sums over the processes, which the
// iteration carries along.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "admixture/admixture_fixture.h"
#include "common/parallel.h"

namespace grelvantor {
namespace {

testing::SimSample sample() {
  testing::AdmixSpec spec;
  spec.base.numindiv = 24;
  spec.base.numloci = 240;
  spec.base.numpops = 3;
  spec.base.fst = 0.08;
  spec.base.missing = 0.03;
  spec.base.monomorphic = 0.02;
  spec.base.seed = 21;
  spec.alpha = 0.5;
  return testing::simulate_admixed_sample(spec);
}

TEST(AdmixtureAcrossProcesses, EveryProcessHoldsTheSameEstimate) {
  const testing::SimSample s = sample();
  // The estimate of one process with every locus, made on each process alone.
  std::vector<float> whole;
  int32_t whole_iterations = 0;
  {
    testing::AdmixtureFixture fx(s, 3, {}, 0, /*whole=*/true);
    testing::run_estimate();
    whole = admixture.indivq.vec();
    whole_iterations = admixture.admixn;
  }
  layout.threadid = par_rank();
  layout.numthreads = par_size();
  layout.thd0q = par_rank() == 0;
  testing::AdmixtureFixture fx(s, 3);
  layout.ompthd = 2;
  testing::run_estimate();
  std::vector<float> lo = admixture.indivq.vec(), hi = lo;
  std::vector<double> plo(lo.begin(), lo.end()), phi(plo);
  par_allreduce_min(std::span<double>(plo));
  par_allreduce_max(std::span<double>(phi));
  EXPECT_EQ(plo, phi);
  EXPECT_EQ(par_min(admixture.admixn), par_max(admixture.admixn));
  EXPECT_EQ(par_max(admixture.admixtol), -par_max(-admixture.admixtol));
  EXPECT_NEAR(admixture.admixn, whole_iterations, 2);
  double largest = 0.0;
  for (size_t j = 0; j < whole.size(); ++j) {
    largest = std::max(largest, std::abs(static_cast<double>(whole[j]) - plo[j]));
  }
  // The sums over processes add in another order; the iteration carries the rounding along.
  EXPECT_LT(largest, 0.02);
  par_barrier();
}

}  // namespace
}  // namespace grelvantor
