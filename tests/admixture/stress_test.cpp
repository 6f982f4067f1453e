// The estimate on samples that push its divisions: individuals with three typed loci out of
// 20000, an empty cluster, every individual in one cluster, and K = 1. Nothing may come out
// undefined, and every individual's proportions must stay a distribution.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "admixture/admixture_fixture.h"

namespace grelvantor {
namespace {

testing::SimSample sample(int32_t n, int32_t loci, uint64_t seed) {
  testing::AdmixSpec spec;
  spec.base.numindiv = n;
  spec.base.numloci = loci;
  spec.base.numpops = 2;
  spec.base.fst = 0.1;
  spec.base.missing = 0.02;
  spec.base.monomorphic = 0.0;
  spec.base.seed = seed;
  spec.alpha = 0.5;
  return testing::simulate_admixed_sample(spec);
}

void expect_defined_estimate() {
  const int32_t K = context.numpop;
  const Array2<float>& q = admixture.indivq;
  for (int64_t i = 1; i <= options.numindiv; ++i) {
    double sum = 0.0;
    for (int32_t k = 1; k <= K; ++k) {
      ASSERT_TRUE(std::isfinite(q(k, i))) << "individual " << i;
      ASSERT_GE(q(k, i), 0.0f);
      sum += q(k, i);
    }
    ASSERT_NEAR(sum, 1.0, 1e-4) << "individual " << i;
  }
  for (double x : admixture.allelefre.vec()) {
    ASSERT_TRUE(std::isfinite(x));
  }
  for (int32_t t = 0; t <= admixture.admixn; ++t) {
    ASSERT_TRUE(std::isfinite(admixture.Tol[static_cast<size_t>(t)]));
  }
  for (int32_t t = 1; t <= admixture.admixn; ++t) {
    for (int32_t k = 1; k <= K; ++k) {
      ASSERT_TRUE(std::isfinite(admixture.popfst(k, t)));
    }
    ASSERT_TRUE(std::isfinite(admixture.popadm(1, t)));
  }
}

TEST(AdmixtureStress, NothingUndefinedOnHardSamples) {
  struct Case {
    std::string name;
    int32_t K;
    int32_t loci;
    int32_t scaling;
  };
  const Case cases[] = {
      {"three typed loci of 20000", 2, 20000, 0},
      {"an empty cluster", 3, 400, 0},
      {"an empty cluster, scaled", 3, 400, 1},
      {"one cluster at K = 2", 2, 400, 0},
      {"K = 1", 1, 400, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SimSample s = sample(30, c.loci, 17);
    std::vector<int32_t> assign = s.population;
    if (c.name.rfind("three", 0) == 0) {
      for (int32_t i = 1; i <= 3; ++i) {
        for (int32_t l = 4; l <= s.numloci; ++l) s.codes[static_cast<size_t>((i - 1) * s.numloci + (l - 1))] = 0;
      }
    } else if (c.name.rfind("an empty", 0) == 0) {
      // Clusters 1 and 3 hold everyone; cluster 2 is empty.
      for (auto& k : assign) k = k == 2 ? 3 : 1;
    } else {
      for (auto& k : assign) k = 1;
    }
    testing::AdmixtureFixture fx(s, c.K, assign, c.scaling);
    testing::run_estimate();
    expect_defined_estimate();
    if (c.K == 1) {
      EXPECT_EQ(admixture.admixn, 1);
    }
    if (c.name.rfind("an empty cluster, scaled", 0) == 0) {
      // The empty cluster 2 of the estimate carries its final label after the finishing steps.
      int32_t empty = 0;
      for (int32_t j = 1; j <= c.K; ++j)
        if (admixture.clusterorder(j) == 2) empty = j;
      ASSERT_GT(empty, 0);
      for (int64_t i = 1; i <= s.numindiv; ++i) {
        EXPECT_EQ(admixture.indivq(empty, i), 0.0f);
      }
    }
  }
}

}  // namespace
}  // namespace grelvantor
