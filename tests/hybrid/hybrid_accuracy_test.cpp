// Simulated pure individuals, F1s, F2s and backcrosses of two populations (Fst 0.3, 1000 SNPs):
// the class with the highest posterior is the true one, with the true frequencies and with the
// partition, proportions and frequencies that the program itself finds from the genotypes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admixture/admixture_fixture.h"
#include "hybrid/hybrid_fixture.h"
#include "support/hybrid_pedigree.h"

namespace grelvantor {
namespace {

using testing::Pedigree;

// Frequencies of allele 1 (fa[(l-1)*2 + k-1]) and proportions (q[(i-1)*2 + k-1]) put into the
// records of one process holding every locus.
void install_two_clusters(const testing::PedigreeSample& ps, const std::vector<double>& fa,
                          const std::vector<float>& q) {
  const testing::SimSample& s = ps.sample;
  testing::HybridData d;
  d.N = s.numindiv, d.K = 2, d.L = s.numloci, d.snp = true;
  d.alleles.assign(static_cast<size_t>(d.L), 2);
  d.freq.resize(static_cast<size_t>(d.L));
  for (int32_t l = 1; l <= d.L; ++l) {
    for (int32_t k = 1; k <= 2; ++k) {
      const double f = fa[static_cast<size_t>((l - 1) * 2 + k - 1)];
      d.freq[static_cast<size_t>(l - 1)].push_back({f, 1.0 - f});
    }
  }
  d.pairs.resize(static_cast<size_t>(d.N) * d.L);
  for (int32_t i = 1; i <= d.N; ++i) {
    for (int32_t l = 1; l <= d.L; ++l) {
      static constexpr std::array<std::array<int8_t, 2>, 4> kPair = {{{0, 0}, {1, 1}, {2, 2}, {1, 2}}};
      d.pair(i, l) = kPair[static_cast<size_t>(s.code(i, l))];
    }
  }
  d.q = q;
  testing::install(d, 1, d.L, 2);
}

// The pedigree that the most probable class of individual i names, given its candidates.
Pedigree inferred_pedigree(int32_t i) {
  int64_t best = 1;
  for (int64_t c = 2; c <= 55; ++c) {
    if (hybrids.hybrid(c, i) > hybrids.hybrid(best, i)) best = c;
  }
  const std::string_view code = kHybridClassCodes[static_cast<size_t>(best - 1)];
  const int32_t A = hybrids.indip(1, i), B = hybrids.indip(2, i);
  auto pure = [](int32_t k) { return k == 1 ? Pedigree::kPure1 : Pedigree::kPure2; };
  auto backcross = [](int32_t k) { return k == 1 ? Pedigree::kBackcross1 : Pedigree::kBackcross2; };
  if (code == "AAAA") return pure(A);
  if (code == "BBBB") return pure(B);
  if (code == "AABB") return Pedigree::kF1;
  if (code == "ABAB") return Pedigree::kF2;
  if (code == "AAAB") return backcross(A);
  return backcross(B);  // "BBBA"
}

struct Accuracy {
  double all = 0.0, hybrids = 0.0;
};

Accuracy score(const testing::PedigreeSample& ps) {
  int32_t right = 0, hybrid_right = 0, hybrid_total = 0;
  for (int32_t i = 1; i <= ps.sample.numindiv; ++i) {
    const Pedigree truth = ps.pedigree[static_cast<size_t>(i - 1)];
    const bool ok = inferred_pedigree(i) == truth;
    right += ok;
    if (truth != Pedigree::kPure1 && truth != Pedigree::kPure2) {
      ++hybrid_total;
      hybrid_right += ok;
    }
  }
  return {static_cast<double>(right) / ps.sample.numindiv,
          static_cast<double>(hybrid_right) / hybrid_total};
}

class HybridAccuracyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options.Model = 3;
    context.croutfile = "unused_K_2_R_1";  // 480 individuals: no stream
  }
  testing::PedigreeSample sample = testing::simulate_hybrid_pedigrees({});
};

TEST_F(HybridAccuracyTest, TrueFrequenciesFindNearlyEveryClass) {
  const int32_t N = sample.sample.numindiv;
  std::vector<float> q(static_cast<size_t>(N) * 2);
  for (int32_t i = 1; i <= N; ++i) {
    float share = 0.5f;  // expected share of population 1
    switch (sample.pedigree[static_cast<size_t>(i - 1)]) {
      case Pedigree::kPure1: share = 1.0f; break;
      case Pedigree::kPure2: share = 0.0f; break;
      case Pedigree::kBackcross1: share = 0.75f; break;
      case Pedigree::kBackcross2: share = 0.25f; break;
      default: break;
    }
    q[static_cast<size_t>(2 * (i - 1))] = share;
    q[static_cast<size_t>(2 * (i - 1) + 1)] = 1.0f - share;
  }
  install_two_clusters(sample, sample.freq1, q);
  ::testing::internal::CaptureStdout();
  hybridclass(1);
  ::testing::internal::GetCapturedStdout();
  const Accuracy a = score(sample);
  std::printf("true frequencies: %.4f of all, %.4f of hybrids right\n", a.all, a.hybrids);
  EXPECT_GE(a.all, 0.98);
  EXPECT_GE(a.hybrids, 0.95);
}

TEST_F(HybridAccuracyTest, ProgramsOwnEstimateFindsMostClasses) {
  // The program's own road from the genotypes: the sample read from a .bed file, the admixture
  // estimate, then the classes. The estimate starts from a rough partition (each pure individual
  // in its population, each backcross in the population it was crossed back to, F1s and F2s in
  // population 1), like a partition the clustering search leaves; the search itself is left out
  // to keep the test short.
  testing::AdmixtureFixture fx(sample.sample, 2);
  options.Model = 3;
  ::testing::internal::CaptureStdout();
  ComputeQ(1);
  hybridclass(1);
  ::testing::internal::GetCapturedStdout();
  // The estimate's cluster labels may be either way round; individual 1 is a pure member of
  // population 1.
  if (admixture.indivq(2, 1) > admixture.indivq(1, 1)) {
    for (int32_t i = 1; i <= sample.sample.numindiv; ++i) {
      for (int32_t p = 1; p <= 2; ++p) hybrids.indip(p, i) = 3 - hybrids.indip(p, i);
    }
  }
  const Accuracy a = score(sample);
  std::printf("program's own estimate: %.4f of all, %.4f of hybrids right\n", a.all, a.hybrids);
  EXPECT_GE(a.all, 0.90);
  EXPECT_GE(a.hybrids, 0.70);
}

}  // namespace
}  // namespace grelvantor
