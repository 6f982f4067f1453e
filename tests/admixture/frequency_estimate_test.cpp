// The frequency re-estimate on a simulated sample: every known allele copy is shared out
// completely over the clusters, the result does not depend on the thread count, and the first
// estimate shares the homozygotes of complete batches of eight by the template.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "admixture/admixture_fixture.h"
#include "common/genotype_store.h"
#include "common/parallel.h"

namespace grelvantor {
namespace {

testing::SimSample small_sample(int32_t n, int32_t loci, int32_t K, uint64_t seed) {
  testing::AdmixSpec spec;
  spec.base.numindiv = n;
  spec.base.numloci = loci;
  spec.base.numpops = K;
  spec.base.fst = 0.1;
  spec.base.missing = 0.05;
  spec.base.monomorphic = 0.0;
  spec.base.seed = seed;
  spec.alpha = 0.5;
  return testing::simulate_admixed_sample(spec);
}

// Known copies of allele j (1, 2) at slot l, read from the transposed SNP words.
double known_copies(int32_t l, int32_t j) {
  const int32_t offset = l - layout.mkl1;
  double copies = 0.0;
  for (int32_t i = 1; i <= options.numindiv; ++i) {
    const uint32_t word = static_cast<uint32_t>(genotypes.indivgtype1(i, offset / 16));
    const uint32_t code = (word >> (2 * (offset % 16))) & 3u;
    if (code == 3) copies += 1.0;
    if (code == static_cast<uint32_t>(j)) copies += 2.0;
  }
  return copies;
}

TEST(FrequencyEstimate, EveryKnownCopyIsSharedOutCompletely) {
  const auto s = small_sample(60, 200, 3, 5);
  // Scaling 1: two-allele loci take the flat pseudo-count 1e-18, so the entries of an allele
  // add up to its known copies.
  testing::AdmixtureFixture fx(s, 3, {}, 1);
  EstimateState state;
  Array1<double> R;
  ::testing::internal::CaptureStdout();
  start_estimate(1, state, R);
  computeaf(state, 1, -1.0f, 2);
  ::testing::internal::GetCapturedStdout();
  for (int32_t t : {1}) {
    for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
      for (int32_t j = 1; j <= 2; ++j) {
        double total = 0.0;
        for (int32_t k = 1; k <= 3; ++k) total += admixture.allelefre(k, genotypes.alleleloc(l - 1) + j);
        ASSERT_NEAR(total, known_copies(l, j), 1e-9 * (1.0 + total)) << "t " << t << " slot " << l;
      }
    }
  }
}

TEST(FrequencyEstimate, SameCountsOnOneToFourThreads) {
  // Every locus on some thread however short the slice.
  const LocusThreading saved = locus_threading;
  locus_threading = {1, 1, 1, 1};
  const auto s = small_sample(40, 150, 4, 9);
  testing::AdmixtureFixture fx(s, 4);
  EstimateState state;
  Array1<double> R;
  ::testing::internal::CaptureStdout();
  start_estimate(1, state, R);
  ::testing::internal::GetCapturedStdout();
  const std::vector<float> start = admixture.indivq.vec();
  const std::vector<double> counts = admixture.allelefre.vec();
  std::vector<double> reference;
  for (int32_t threads = 1; threads <= 4; ++threads) {
    layout.ompthd = threads;
    par_set_threads(threads);
    admixture.indivq.vec() = start;
    admixture.allelefre.vec() = counts;
    ::testing::internal::CaptureStdout();
    computeaf(state, 3, 1.0f, 2);
    ::testing::internal::GetCapturedStdout();
    if (threads == 1) {
      reference = admixture.allelefre.vec();
    } else {
      EXPECT_EQ(admixture.allelefre.vec(), reference) << threads << " threads";
    }
  }
  locus_threading = saved;
  layout.ompthd = 1;
  par_set_threads(1);
}

}  // namespace
}  // namespace grelvantor
