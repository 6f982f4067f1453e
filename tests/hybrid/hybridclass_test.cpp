// Hybrid-class posteriors on hand-made records: agreement with a log-space reference, the
// rescaling that keeps products from underflowing, candidates, one candidate, the posterior
// stream at N = 1000 and 1001, impossible genotypes, threads.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "hybrid/hybrid.h"
#include "hybrid/hybrid_internal.h"
#include "hybrid/hybrid_fixture.h"
#include "report/binary_fields.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::HybridData;

class HybridClassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context.croutfile = (dir / "run_K_2_R_1").string();
    options.Model = 3;
  }
  std::string run_hybridclass() {
    ::testing::internal::CaptureStdout();
    hybridclass(1);
    return ::testing::internal::GetCapturedStdout();
  }
  // Largest difference between the posteriors of hybrid (rows of individuals 1..n, n <= 1000)
  // and the reference; also checks that disabled classes are exactly 0 and rows sum to 1.
  double worst_difference(const HybridData& d, int32_t u) {
    double worst = 0.0;
    const hybrid::ClassSet set = hybrid::enabled_classes(u);
    for (int32_t i = 1; i <= d.N; ++i) {
      const auto ref = testing::reference_posteriors(d, i, testing::candidates_of(i), u);
      double sum = 0.0;
      for (size_t c = 0; c < kNumHybridClasses; ++c) {
        const float p = hybrids.hybrid(static_cast<int64_t>(c) + 1, i);
        EXPECT_TRUE(std::isfinite(p));
        if (!set.enabled[c]) {
          EXPECT_EQ(p, 0.0f);
        }
        worst = std::max(worst, std::fabs(static_cast<double>(p) - ref[c]));
        sum += p;
      }
      EXPECT_NEAR(sum, 1.0, 1e-6);
    }
    return worst;
  }
  testing::TempDir dir;
};

TEST_F(HybridClassTest, AgreesWithLogSpaceReference) {
  struct Case {
    int32_t K, nonempty;
    bool snp;
    int32_t u;
  };
  // Two, three and four candidates, SNP codes and allele pairs (with single missing copies);
  // K = 5 with four non-empty clusters still gives four candidates.
  for (const Case c : {Case{2, 2, true, 2}, Case{2, 2, false, 2}, Case{3, 3, false, 3},
                       Case{3, 3, true, 3}, Case{5, 4, false, 4}, Case{5, 5, true, 4}}) {
    SCOPED_TRACE("K=" + std::to_string(c.K) + " snp=" + std::to_string(c.snp));
    const HybridData d = testing::random_sample(24, c.K, 300, c.snp, 7 + c.K);
    testing::install(d, 1, d.L, c.nonempty);
    run_hybridclass();
    EXPECT_LT(worst_difference(d, c.u), 1e-6);
  }
}

TEST_F(HybridClassTest, ProductsAreRescaledBeforeTheyUnderflow) {
  // Every genotype is a homozygote of allele 1. In each stretch of 40 loci its frequency is about
  // 10^-6.1 at the first 20 loci (a factor of about 1e-12 per locus) and 10^-2.5 at the next 20
  // (1e-5): after 20 loci every class product is near 1e-245, just above the 1e-250 threshold,
  // and 20 loci later near 1e-345, beyond the smallest double. Looked at only every 20 loci the
  // products would underflow to 0 and every posterior would be NaN; looked at after every
  // locus, they are folded in time.
  HybridData d = testing::random_sample(6, 2, 400, false, 11);
  for (int32_t l = 1; l <= d.L; ++l) {
    const double base = (l - 1) % 40 < 20 ? std::pow(10.0, -6.1) : std::pow(10.0, -2.5);
    for (int32_t k = 1; k <= 2; ++k) {
      auto& f = d.freq[static_cast<size_t>(l - 1)][static_cast<size_t>(k - 1)];
      f[0] = base * (k == 1 ? 1.0 : 1.1) * (1.0 + 0.001 * l);
      f[1] = 1.0 - f[0] * static_cast<double>(f.size() - 1);
      for (size_t x = 2; x < f.size(); ++x) f[x] = f[0];
    }
    for (int32_t i = 1; i <= d.N; ++i) d.pair(i, l) = {1, 1};
  }
  testing::install(d, 1, d.L, 2);
  run_hybridclass();
  EXPECT_LT(worst_difference(d, 2), 1e-6);
}

TEST_F(HybridClassTest, SharedSnpTablesEqualLocusByLocus) {
  // SNP individuals sharing their candidates go through tables of the three genotypes; the same
  // sample held as allele pairs goes locus by locus. Same factors, same order: the same bits.
  // K = 2 gives two candidate orders for 70 individuals (every group shared); K = 5 gives many,
  // some with fewer than three members in a batch.
  for (const int32_t K : {2, 5}) {
    SCOPED_TRACE("K=" + std::to_string(K));
    HybridData d = testing::random_sample(70, K, 1500, true, 40 + K);
    testing::install(d, 1, d.L, K);
    run_hybridclass();
    const std::vector<float> tables = hybrids.hybrid.vec();
    d.snp = false;
    testing::install(d, 1, d.L, K);
    run_hybridclass();
    EXPECT_EQ(hybrids.hybrid.vec(), tables);
  }
}

TEST_F(HybridClassTest, CandidatesByLargestProportion) {
  struct Case {
    const char* what;
    int32_t model;
    std::vector<float> q;    // K values
    int32_t source;
    int32_t nonempty;
    std::array<int32_t, 4> expected;
  };
  const std::vector<Case> cases = {
      {"ties go to the lower index", 3, {0.3f, 0.2f, 0.3f, 0.2f}, 0, 4, {1, 3, 2, 4}},
      {"zero proportions still give distinct candidates", 3, {0.f, 1.f, 0.f, 0.f}, 0, 4, {2, 1, 3, 4}},
      {"only the four largest of six", 3, {0.05f, 0.3f, 0.1f, 0.2f, 0.05f, 0.3f}, 0, 6, {2, 6, 4, 3}},
      {"two non-empty clusters: two candidates", 3, {0.1f, 0.2f, 0.7f}, 0, 2, {3, 2, 0, 0}},
      {"model 4: the sampling location first", 4, {0.1f, 0.2f, 0.7f}, 1, 3, {1, 3, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options.Model = c.model;
    const int32_t K = static_cast<int32_t>(c.q.size());
    HybridData d = testing::random_sample(1, K, 3, true, 5);
    d.q = c.q;
    if (c.source > 0) d.source = {c.source};
    testing::install(d, 1, d.L, c.nonempty);
    run_hybridclass();
    EXPECT_EQ(testing::candidates_of(1), c.expected);
    for (int32_t k = 1; k <= K; ++k) EXPECT_EQ(admixture.indivq(k, 1), c.q[static_cast<size_t>(k - 1)]);
  }
}

std::vector<float> read_stream(const std::string& path) {
  const std::string bytes = testing::read_file(path);
  std::vector<float> values(bytes.size() / 4);
  for (size_t k = 0; k < values.size(); ++k) values[k] = get_f32(bytes.data() + 4 * k);
  return values;
}

TEST_F(HybridClassTest, OneCandidateGivesPureFirstClass) {
  for (const int32_t N : {5, 1001}) {
    SCOPED_TRACE("N=" + std::to_string(N));
    hybrids = HybridMigrationResult{};
    const HybridData d = testing::random_sample(N, 3, 4, true, 3);
    testing::install(d, 1, d.L, 1);
    const std::string screen = run_hybridclass();
    EXPECT_EQ(screen.find("Inferring"), std::string::npos);  // only the header
    for (int64_t r = 1; r <= hybrids.hybrid.extent2(); ++r) {
      EXPECT_EQ(hybrids.hybrid(1, r), 1.0f);
      for (int64_t c = 2; c <= 55; ++c) EXPECT_EQ(hybrids.hybrid(c, r), 0.0f);
    }
    if (N > 1000) {
      const std::vector<float> all = read_stream(hybrid_file_name());
      ASSERT_EQ(all.size(), static_cast<size_t>(55 * N));
      for (size_t k = 0; k < all.size(); ++k) EXPECT_EQ(all[k], k % 55 == 0 ? 1.0f : 0.0f);
      std::filesystem::remove(hybrid_file_name());
    }
  }
}

TEST_F(HybridClassTest, StreamOnlyAboveOneThousandIndividuals) {
  {
    const HybridData d = testing::random_sample(1000, 2, 12, true, 21);
    testing::install(d, 1, d.L, 2);
    run_hybridclass();
    EXPECT_FALSE(std::filesystem::exists(hybrid_file_name()));
    EXPECT_EQ(hybrids.hybrid.extent2(), 1000);
    EXPECT_LT(worst_difference(d, 2), 1e-6);
  }
  hybrids = HybridMigrationResult{};
  const HybridData d = testing::random_sample(1001, 2, 12, true, 22);
  testing::install(d, 1, d.L, 2);
  const std::string screen = run_hybridclass();
  EXPECT_NE(screen.find("ML hybrid class analysis : K = 2, Replicate run = 1"), std::string::npos);
  EXPECT_NE(screen.find("\r 1000\r 1001\n"), std::string::npos);  // progress every N/1000
  // 1001 records of 220 bytes, written as blocks of 1000 and 1; the buffer's first row holds
  // individual 1001, its second row still individual 2.
  const std::vector<float> all = read_stream(hybrid_file_name());
  ASSERT_EQ(all.size(), 55u * 1001u);
  double worst = 0.0;
  for (int32_t i = 1; i <= 1001; ++i) {
    const auto ref = testing::reference_posteriors(d, i, testing::candidates_of(i), 2);
    for (size_t c = 0; c < 55; ++c) {
      worst = std::max(worst, std::fabs(all[static_cast<size_t>(i - 1) * 55 + c] - ref[c]));
    }
  }
  EXPECT_LT(worst, 1e-6);
  for (int64_t c = 1; c <= 55; ++c) {
    EXPECT_EQ(hybrids.hybrid(c, 1), all[static_cast<size_t>(1000 * 55 + c - 1)]);
    EXPECT_EQ(hybrids.hybrid(c, 2), all[static_cast<size_t>(1 * 55 + c - 1)]);
  }
  // Nothing is left under a temporary name.
  int64_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(HybridClassTest, GenotypesNoClassCanExplain) {
  // Three candidates (clusters 1, 2, 3 = A, B, C by the proportions). Individual 1 is a
  // homozygote 1/1 at every locus; allele 1 has frequency 0 in A and B at locus 1, in A and C at
  // locus 2 and in B and C at locus 3, so every enabled class is ruled out at some locus.
  // Individual 2 carries allele 3 at locus 4, absent from every cluster: that locus is passed
  // over, so it equals individual 3, whose locus 4 is missing. Individual 4 has no genotype.
  HybridData d;
  d.N = 4, d.K = 3, d.L = 4;
  d.alleles = {2, 2, 2, 3};
  d.freq = {{{0.0, 1.0}, {0.0, 1.0}, {1.0, 0.0}},
            {{0.0, 1.0}, {1.0, 0.0}, {0.0, 1.0}},
            {{1.0, 0.0}, {0.0, 1.0}, {0.0, 1.0}},
            {{0.6, 0.4, 0.0}, {0.2, 0.8, 0.0}, {0.5, 0.5, 0.0}}};
  d.pairs = {{1, 1}, {1, 1}, {1, 1}, {1, 1},
             {1, 2}, {1, 2}, {1, 1}, {3, 3},
             {1, 2}, {1, 2}, {1, 1}, {0, 0},
             {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  d.q = {0.5f, 0.3f, 0.2f, 0.5f, 0.3f, 0.2f, 0.5f, 0.3f, 0.2f, 0.5f, 0.3f, 0.2f};
  testing::install(d, 1, d.L, 3);
  run_hybridclass();
  const hybrid::ClassSet set = hybrid::enabled_classes(3);
  double prior_sum = 0.0;
  for (int32_t k = 0; k < set.count; ++k) {
    prior_sum += std::exp(hybrid::class_table().prior[static_cast<size_t>(set.index[static_cast<size_t>(k)])]);
  }
  for (int32_t c = 1; c <= 55; ++c) {
    const double prior = set.enabled[static_cast<size_t>(c - 1)]
                             ? std::exp(hybrid::class_table().prior[static_cast<size_t>(c - 1)]) / prior_sum
                             : 0.0;
    EXPECT_NEAR(hybrids.hybrid(c, 1), prior, 1e-7) << c;
    EXPECT_NEAR(hybrids.hybrid(c, 4), prior, 1e-7) << c;
    EXPECT_EQ(hybrids.hybrid(c, 2), hybrids.hybrid(c, 3)) << c;
    EXPECT_TRUE(std::isfinite(hybrids.hybrid(c, 2)));
  }
}

TEST_F(HybridClassTest, ThreadCountsAgree) {
  const HybridData d = testing::random_sample(70, 4, 5000, true, 31);  // more than one batch
  testing::install(d, 1, d.L, 4);
  run_hybridclass();
  const std::vector<float> one = hybrids.hybrid.vec();
  for (const int32_t threads : {2, 3}) {
    SCOPED_TRACE("threads=" + std::to_string(threads));
    layout.ompthd = threads;
    par_set_threads(threads);
    run_hybridclass();
    const std::vector<float> first = hybrids.hybrid.vec();
    run_hybridclass();
    EXPECT_EQ(hybrids.hybrid.vec(), first);  // the same thread count gives the same bits
    double worst = 0.0;
    for (size_t k = 0; k < one.size(); ++k) worst = std::max(worst, std::fabs(double{first[k]} - one[k]));
    EXPECT_LT(worst, 1e-6);
  }
}

}  // namespace
}  // namespace grelvantor
