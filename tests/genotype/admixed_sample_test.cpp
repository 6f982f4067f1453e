// The admixed test samples that the admixture tests and benchmarks are built on: their true
// proportions, their cluster divergence and the permutation-aware error measure.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/sim_sample.h"

namespace grelvantor {
namespace {

testing::AdmixSpec spec_of(int32_t n, int32_t loci, int32_t k, double alpha, double fst) {
  testing::AdmixSpec spec;
  spec.base.numindiv = n;
  spec.base.numloci = loci;
  spec.base.numpops = k;
  spec.base.fst = fst;
  spec.base.missing = 0.0;
  spec.base.monomorphic = 0.0;
  spec.base.seed = 7;
  spec.alpha = alpha;
  return spec;
}

TEST(AdmixedSample, ProportionsAreDirichletDrawsThatSumToOne) {
  const auto s = testing::simulate_admixed_sample(spec_of(2000, 10, 3, 0.5, 0.05));
  std::vector<double> mean(3, 0.0);
  double second_moment = 0.0;
  for (int64_t i = 1; i <= s.numindiv; ++i) {
    double total = 0.0;
    for (int k = 1; k <= 3; ++k) {
      total += s.proportion(i, k);
      mean[static_cast<size_t>(k - 1)] += s.proportion(i, k) / s.numindiv;
    }
    second_moment += s.proportion(i, 1) * s.proportion(i, 1) / s.numindiv;
    EXPECT_NEAR(total, 1.0, 1e-12);
    const int32_t main = s.population[static_cast<size_t>(i - 1)];
    for (int k = 1; k <= 3; ++k) EXPECT_LE(s.proportion(i, k), s.proportion(i, main));
  }
  // Dirichlet(0.5, 0.5, 0.5): E q = 1/3, E q^2 = a(a+1)/(A(A+1)) = 0.75 / 3.75.
  for (double m : mean) EXPECT_NEAR(m, 1.0 / 3.0, 0.02);
  EXPECT_NEAR(second_moment, 0.2, 0.01);
}

TEST(AdmixedSample, UnadmixedIndividualsShowTheClusterDivergence) {
  // With a tiny alpha nearly every individual comes from one cluster; the frequencies of two
  // clusters then differ by the Balding-Nichols variance 2 F p (1 - p) per locus.
  const double F = 0.05;
  const auto s = testing::simulate_admixed_sample(spec_of(600, 3000, 2, 0.01, F));
  double num = 0.0, den = 0.0;
  for (int64_t l = 1; l <= s.numloci; ++l) {
    double count[2] = {0, 0}, copies[2] = {0, 0};
    for (int64_t i = 1; i <= s.numindiv; ++i) {
      const int c = s.code(i, l);
      const size_t k = static_cast<size_t>(s.population[static_cast<size_t>(i - 1)] - 1);
      copies[k] += c == 1 ? 2 : (c == 3 ? 1 : 0);
      count[k] += 2;
    }
    const double p1 = copies[0] / count[0], p2 = copies[1] / count[1];
    const double pbar = 0.5 * (p1 + p2);
    num += (p1 - p2) * (p1 - p2) / 2.0;
    den += pbar * (1 - pbar);
  }
  EXPECT_NEAR(num / den, F, 0.012);
}

TEST(AdmixedSample, ErrorMeasureIgnoresTheLabelsOfTheEstimate) {
  const auto s = testing::simulate_admixed_sample(spec_of(50, 10, 3, 1.0, 0.05));
  std::vector<double> relabelled(static_cast<size_t>(50 * 3));
  for (int64_t i = 1; i <= 50; ++i) {
    // Estimate cluster 1 is true cluster 3, 2 is 1, 3 is 2.
    relabelled[static_cast<size_t>((i - 1) * 3 + 0)] = s.proportion(i, 3);
    relabelled[static_cast<size_t>((i - 1) * 3 + 1)] = s.proportion(i, 1);
    relabelled[static_cast<size_t>((i - 1) * 3 + 2)] = s.proportion(i, 2);
  }
  EXPECT_DOUBLE_EQ(testing::admixture_rmse_best_permutation(s, relabelled), 0.0);
  for (auto& v : relabelled) v = 1.0 / 3.0;
  EXPECT_GT(testing::admixture_rmse_best_permutation(s, relabelled), 0.1);
}

}  // namespace
}  // namespace grelvantor
