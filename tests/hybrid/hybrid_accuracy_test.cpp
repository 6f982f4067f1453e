// Simulated pure individuals, F1s, F2s and backcrosses of two populations (Fst 0.3, 1000 SNPs):
// the class with the highest posterior is the true one, with the true frequencies and with
// frequencies and proportions estimated from the genotypes alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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

// Admixture proportions and cluster frequencies estimated from the genotypes alone by the
// expectation-maximisation of the admixture model (two clusters, frequencies with half a count
// of prior), started from proportions that lean slightly towards one of the clusters at random.
void estimate_admixture(const testing::SimSample& s, std::vector<double>& fa, std::vector<float>& qf) {
  const int32_t N = s.numindiv, L = s.numloci;
  testing::Generator r{99};
  std::vector<double> q(static_cast<size_t>(N) * 2);
  for (int32_t i = 0; i < N; ++i) {
    const double lean = 0.3 + 0.4 * r.uniform();
    q[static_cast<size_t>(2 * i)] = lean;
    q[static_cast<size_t>(2 * i + 1)] = 1.0 - lean;
  }
  fa.assign(static_cast<size_t>(L) * 2, 0.5);
  for (auto& f : fa) f = 0.3 + 0.4 * r.uniform();
  std::vector<double> qsum(q.size()), count1(fa.size()), count2(fa.size());
  for (int iteration = 0; iteration < 50; ++iteration) {
    std::fill(qsum.begin(), qsum.end(), 0.0);
    std::fill(count1.begin(), count1.end(), 0.0);
    std::fill(count2.begin(), count2.end(), 0.0);
    for (int32_t i = 1; i <= N; ++i) {
      const double* qi = &q[static_cast<size_t>(2 * (i - 1))];
      for (int32_t l = 1; l <= L; ++l) {
        const int code = s.code(i, l);
        if (code == 0) continue;
        const int n1 = code == 1 ? 2 : (code == 3 ? 1 : 0);
        const double* f = &fa[static_cast<size_t>(2 * (l - 1))];
        const double w1[2] = {qi[0] * f[0], qi[1] * f[1]};
        const double w2[2] = {qi[0] * (1 - f[0]), qi[1] * (1 - f[1])};
        for (int k = 0; k < 2; ++k) {
          const double r1 = n1 * w1[k] / (w1[0] + w1[1]);
          const double r2 = (2 - n1) * w2[k] / (w2[0] + w2[1]);
          qsum[static_cast<size_t>(2 * (i - 1) + k)] += r1 + r2;
          count1[static_cast<size_t>(2 * (l - 1) + k)] += r1;
          count2[static_cast<size_t>(2 * (l - 1) + k)] += r2;
        }
      }
    }
    for (int32_t i = 0; i < N; ++i) {
      const double total = qsum[static_cast<size_t>(2 * i)] + qsum[static_cast<size_t>(2 * i + 1)];
      for (int k = 0; k < 2; ++k) q[static_cast<size_t>(2 * i + k)] = qsum[static_cast<size_t>(2 * i + k)] / total;
    }
    for (size_t a = 0; a < fa.size(); ++a) fa[a] = (count1[a] + 0.5) / (count1[a] + count2[a] + 1.0);
  }
  qf.assign(q.begin(), q.end());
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

TEST_F(HybridAccuracyTest, EstimatedFrequenciesFindMostClasses) {
  std::vector<double> fa;
  std::vector<float> q;
  estimate_admixture(sample.sample, fa, q);
  install_two_clusters(sample, fa, q);
  ::testing::internal::CaptureStdout();
  hybridclass(1);
  ::testing::internal::GetCapturedStdout();
  // The estimate's cluster labels may be either way round; score both and keep the labelling
  // under which the pure individuals of population 1 fall in cluster 1 mostly.
  const bool swapped = admixture.indivq(2, 1) > admixture.indivq(1, 1);
  if (swapped) {
    for (int32_t i = 1; i <= sample.sample.numindiv; ++i) {
      for (int32_t p = 1; p <= 2; ++p) hybrids.indip(p, i) = 3 - hybrids.indip(p, i);
    }
  }
  const Accuracy a = score(sample);
  std::printf("estimated frequencies: %.4f of all, %.4f of hybrids right\n", a.all, a.hybrids);
  EXPECT_GE(a.all, 0.90);
  EXPECT_GE(a.hybrids, 0.70);
}

}  // namespace
}  // namespace grelvantor
