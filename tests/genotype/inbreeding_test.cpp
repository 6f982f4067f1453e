// Genotype tallies, inbreeding coefficients and locus weights: the worked values, the statistics
// of F, the stop for untyped individuals, and agreement with a plain second computation for
// SNP and general data at one and four threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/parallel.h"
#include "genotype/genotype.h"
#include "genotype/sample_fixture.h"
#include "run/setup.h"
#include "support/fatal_capture.h"

namespace grelvantor {
namespace {

using testing::Pair;
using testing::Sample;

constexpr Pair kMiss{0, 0}, kA{1, 1}, kB{2, 2}, kAB{1, 2};

// The whole sample as the one process's slice, set up and summarised.
void summarise(const Sample& s, int threads = 1, int32_t scaling = 0) {
  testing::reset_records();
  testing::load_slice(s, 1, s.L(), s.L());
  options.Scaling = scaling;
  layout.ompthd = threads;
  par_set_threads(threads);
  SetPara();
  ComIndInb();
  par_set_threads(1);
}

class InbreedingTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::reset_records(); }
};

TEST_F(InbreedingTest, SnpHomozygoteContributionAndAllHeterozygousIndividual) {
  // Locus 1: ten homozygotes of allele 1 (20 copies): A1 = 20.5, A2 = 0.5, so each adds
  // 21/20.5 - 1. At locus 2 individuals 1..9 are homozygotes of allele 2 and individual 10 is
  // heterozygous.
  std::vector<Pair> l1(10, kA), l2(10, kB);
  l2[9] = kAB;
  summarise(testing::make_sample(true, {l1, l2}));
  const InbreedingSummary& s = inbreeding;
  // Locus 2: g2 = 9, g3 = 1: A1 = 1.5, A2 = 19.5; homozygote B adds 21/19.5 - 1.
  const double c1 = 21.0 / 20.5 - 1.0, c2 = 21.0 / 19.5 - 1.0;
  EXPECT_NEAR(c1, 0.02439, 1e-5);
  EXPECT_FLOAT_EQ(s.indinb(1), static_cast<float>((c1 + c2) / 2.0));
  EXPECT_FLOAT_EQ(s.indinb(10), static_cast<float>((c1 - 1.0) / 2.0));
  EXPECT_EQ(s.indgtype(1, 10), 1);
  EXPECT_EQ(s.indgtype(2, 10), 1);

  std::vector<Pair> m1 = {kAB, kA, kB}, m2 = {kAB, kB, kMiss};
  summarise(testing::make_sample(true, {m1, m2}));
  EXPECT_FLOAT_EQ(inbreeding.indinb(1), -1.0f);
}

TEST_F(InbreedingTest, GeneralLocusContributionsAndDenominators) {
  // k = 3, counts c = (6, 3, 1): Y = 11; t = 11/(6+1/3) - 1, 11/(3+1/3) - 1 = 2.3,
  // 11/(1+1/3) - 1 = 7.25; every typed individual adds k - 1 = 2 to the denominator.
  // Individual 6 is untyped (one untyped individual in six stays below the stop limit).
  std::vector<Pair> locus = {{1, 1}, {1, 1}, {1, 2}, {2, 2}, {1, 3}, {0, 0}};
  summarise(testing::make_sample(false, {locus}));
  const InbreedingSummary& s = inbreeding;
  const double t1 = 11.0 / (6.0 + 1.0 / 3.0) - 1.0;
  EXPECT_NEAR(t1, 0.7368, 1e-4);
  EXPECT_FLOAT_EQ(s.indinb(1), static_cast<float>(t1 / 2.0));
  EXPECT_FLOAT_EQ(s.indinb(3), -0.5f);
  EXPECT_FLOAT_EQ(s.indinb(4), static_cast<float>((11.0 / (3.0 + 1.0 / 3.0) - 1.0) / 2.0));
  EXPECT_FLOAT_EQ(s.indinb(4), 1.15f);
  EXPECT_FLOAT_EQ(s.indinb(6), 0.0f);  // untyped: F = 0
  // Missing histogram: one individual with both alleles missing at the one locus.
  EXPECT_EQ(s.mislocdist(1), 1);
  // Raw weight = known copies over 2N = 10/12, the only locus, so the weight is 1.
  EXPECT_DOUBLE_EQ(s.weightmax, 10.0 / 12.0);
  EXPECT_DOUBLE_EQ(s.weightdif, 0.0);
  EXPECT_DOUBLE_EQ(s.weight(1), 1.0);

  // With individual 6 half-typed: its copy counts (c = (6, 4, 1)), it is tallied as missing.
  locus[5] = {0, 2};
  summarise(testing::make_sample(false, {locus}));
  EXPECT_FLOAT_EQ(inbreeding.indinb(1), static_cast<float>((12.0 / (6.0 + 1.0 / 3.0) - 1.0) / 2.0));
  EXPECT_EQ(inbreeding.indgtype(0, 6), 1);
  EXPECT_EQ(inbreeding.mislocdist(0), 1);
}

TEST_F(InbreedingTest, MonomorphicGeneralLocusCountsAsMissingEverywhere) {
  std::vector<Pair> poly = {{1, 2}, {1, 1}, {2, 2}, {1, 2}};
  std::vector<Pair> mono = {{1, 1}, {1, 1}, {0, 0}, {1, 1}};
  summarise(testing::make_sample(false, {poly, mono, poly}));
  const InbreedingSummary& s = inbreeding;
  EXPECT_EQ(s.gsamemis, 1);
  EXPECT_EQ(s.mislocdist(4), 1);
  EXPECT_EQ(s.mislocdist(0), 2);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(s.indgtype(0, i), 1) << i;
  EXPECT_EQ(s.anygtypemis, 0);
  EXPECT_FLOAT_EQ(s.missfre, 1.0f / 3.0f);
  // Its weight is defined (0), not read from nowhere.
  EXPECT_DOUBLE_EQ(s.weight(2), 0.0);
  EXPECT_DOUBLE_EQ(s.weight(1), 1.0);
}

TEST_F(InbreedingTest, CompactedSnpSlotsCountAsExcluded) {
  std::vector<Pair> l1 = {kA, kAB, kB}, l2 = {kAB, kA, kMiss};
  Sample s = testing::make_sample(true, {l1, l2});
  testing::reset_records();
  testing::load_slice(s, 1, 2, 4);
  options.NumLoci = 4;  // two more slots were compacted away
  layout.mkl3 = 4;
  SetPara();
  ComIndInb();
  EXPECT_EQ(inbreeding.gsamemis, 2);
  EXPECT_EQ(inbreeding.indgtype(0, 1), 2);
  EXPECT_EQ(inbreeding.indgtype(0, 3), 3);
  EXPECT_EQ(inbreeding.mislocdist(3), 2);
  EXPECT_EQ(inbreeding.mislocdist(1), 1);
  EXPECT_EQ(inbreeding.anygtypemis, 1);
}

// A SNP sample with one locus where F is -1 for the heterozygotes and positive otherwise, plus
// untyped individuals (F = 0).
Sample one_locus_sample(int32_t N, int32_t hets, int32_t untyped) {
  std::vector<Pair> locus(static_cast<size_t>(N), kA);
  for (int32_t i = 0; i < hets; ++i) locus[static_cast<size_t>(i)] = kAB;
  for (int32_t i = 0; i < untyped; ++i) locus[static_cast<size_t>(hets + i)] = kMiss;
  for (int32_t i = hets + untyped; i < hets + untyped + N / 3; ++i)
    locus[static_cast<size_t>(i)] = kB;
  return testing::make_sample(true, {locus});
}

// Statistics of F straight from their definitions, on the values ComIndInb stored.
struct TailFigures {
  double size_share, cv, smallest_mean;
};
TailFigures plain_tail(const std::vector<float>& F) {
  const int64_t N = static_cast<int64_t>(F.size());
  std::vector<float> sorted = F;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0, squares = 0;
  int64_t negatives = 0;
  for (float f : F) {
    if (f < 0) {
      ++negatives;
      sum += f;
      squares += static_cast<double>(f) * f;
    }
  }
  int64_t n = negatives;
  if (negatives < 10 && N > 50) {
    n = std::max<int64_t>(30, std::lround(0.08 * N));
    for (int64_t j = 0; j < n; ++j) {
      sum += sorted[static_cast<size_t>(j)];
      squares +=
          static_cast<double>(sorted[static_cast<size_t>(j)]) * sorted[static_cast<size_t>(j)];
    }
  }
  const double mean = sum / (n + 1e-9), msq = squares / (n + 1e-9);
  const int64_t m2 = std::min<int64_t>(N, std::max<int64_t>(5, std::lround(0.025 * N)));
  double low = 0;
  for (int64_t j = 0; j < m2; ++j) low += sorted[static_cast<size_t>(j)];
  return {static_cast<double>(n) / N,
          std::fabs(std::sqrt(std::fabs(msq - mean * mean)) / (mean + 1e-9)), low / m2};
}

TEST_F(InbreedingTest, LowerTailAndSmallestValues) {
  struct Case {
    int32_t N, hets;
    double size_share;
    int32_t m2;
  };
  // N = 1000 with 5 negative F: the tail is widened to m = 80. N = 100 with 12: the negatives
  // alone. N = 40 (not above 50) with 3: the negatives alone. N = 3: m2 = 3.
  for (const Case c : {Case{1000, 5, 0.08, 25}, Case{100, 12, 0.12, 5}, Case{40, 3, 3.0 / 40, 5},
                       Case{3, 1, 1.0 / 3, 3}}) {
    summarise(one_locus_sample(c.N, c.hets, 0));
    const InbreedingSummary& s = inbreeding;
    std::vector<float> F(s.indinb.data(), s.indinb.data() + c.N);
    const TailFigures plain = plain_tail(F);
    EXPECT_EQ(s.numnegf, c.hets);
    EXPECT_DOUBLE_EQ(s.indinbsd[1], c.size_share) << c.N;
    EXPECT_DOUBLE_EQ(plain.size_share, c.size_share) << c.N;
    EXPECT_NEAR(s.indinbsd[2], plain.cv, 1e-12 * std::max(1.0, plain.cv)) << c.N;
    EXPECT_NEAR(s.indinbsd[4], plain.smallest_mean, 1e-12) << c.N;
    std::vector<float> sorted = F;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NEAR(s.indinbsd[4], std::accumulate(sorted.begin(), sorted.begin() + c.m2, 0.0) / c.m2,
                1e-12);
    EXPECT_EQ(s.indinbsd[6], 0.0);
  }
}

TEST_F(InbreedingTest, MeanSpreadAndThresholdShares) {
  Sample sample = testing::simulate(true, 300, 40, 2, 11u);
  summarise(sample);
  const InbreedingSummary& s = inbreeding;
  const int32_t N = 300;
  const double thr = -std::pow(1.0 / N, static_cast<double>(0.85f));
  float sum = 0;
  double squares = 0;
  int below = 0, below_half = 0, high = 0;
  for (int i = 1; i <= N; ++i) {
    const float F = s.indinb(i);
    sum += F;
    squares += static_cast<double>(F * F);
    below += F < thr;
    below_half += F < thr / 2;
    high += F > 0.1;
  }
  EXPECT_EQ(s.meaninb, sum / N);
  // The mean F is single precision, and so is its square.
  const float mean_square = s.meaninb * s.meaninb;
  EXPECT_EQ(s.indinbsd[5], std::sqrt(std::fabs(squares / N - static_cast<double>(mean_square))));
  EXPECT_NE(static_cast<double>(mean_square),
            static_cast<double>(s.meaninb) * static_cast<double>(s.meaninb));
  EXPECT_DOUBLE_EQ(s.indinbsd[3], static_cast<double>(below_half) / N);
  EXPECT_FLOAT_EQ(s.highinb, static_cast<float>(high) / N);
  // Fewer than 200 alleles in all (40 SNPs): the share below the threshold is replaced.
  EXPECT_EQ(s.indinbsd[0], 0.00001);
  EXPECT_GT(below, 0);
}

TEST_F(InbreedingTest, ThresholdShareIsKeptWithTwoHundredAlleles) {
  summarise(testing::simulate(true, 120, 100, 2, 5u));
  const double thr = -std::pow(1.0 / 120, static_cast<double>(0.85f));
  int below = 0;
  for (int i = 1; i <= 120; ++i) below += inbreeding.indinb(i) < thr;
  EXPECT_DOUBLE_EQ(inbreeding.indinbsd[0], below / 120.0);
}

TEST_F(InbreedingTest, UntypedIndividualsStopTheProgramAboveTheLimit) {
  struct Case {
    int32_t N, untyped;
    bool stops;
  };
  for (const Case c :
       {Case{100, 10, false}, Case{100, 11, true}, Case{20, 4, false}, Case{20, 5, true}}) {
    const Sample s = one_locus_sample(c.N, 2, c.untyped);
    if (c.stops) {
      testing::expect_fatal_stop(
          [&] { summarise(s); },
          "  Number of individuals with no genotypes = " + std::to_string(c.untyped) +
              "!\n  Please remove these individuals and rerun.",
          "");
    } else {
      summarise(s);
      EXPECT_FLOAT_EQ(inbreeding.indinb(3), 0.0f);
      EXPECT_EQ(inbreeding.indgtype(0, 3), 1);
    }
  }
}

TEST_F(InbreedingTest, PartitionPriorSwitch) {
  // Two SNP loci, N individuals; the first `half_missing` individuals miss locus 2.
  auto sample = [](int32_t N, int32_t half_missing) {
    std::vector<Pair> l1(static_cast<size_t>(N)), l2(static_cast<size_t>(N));
    for (int32_t i = 0; i < N; ++i) {
      l1[static_cast<size_t>(i)] = i % 2 ? kA : kB;
      l2[static_cast<size_t>(i)] = i < half_missing ? kMiss : (i % 3 ? kAB : kA);
    }
    return testing::make_sample(true, {l1, l2});
  };
  struct Case {
    int32_t scaling, half_missing;
    bool prior;
  };
  // Locus 2 missing throughout: missfre = 0.5 exactly, no prior whatever the scaling.
  for (const Case c : {Case{3, 100, false}, Case{2, 100, false}}) {
    summarise(sample(100, c.half_missing), 1, c.scaling);
    EXPECT_FLOAT_EQ(inbreeding.missfre, 0.5f);
    EXPECT_EQ(inbreeding.logfac.allocated(), c.prior);
  }
  // 0.51: two more genotypes missing at locus 1.
  Sample s = sample(100, 100);
  s.pairs[0][0] = kMiss;
  s.pairs[0][1] = kMiss;
  summarise(s, 1, 3);
  EXPECT_FLOAT_EQ(inbreeding.missfre, 0.51f);
  ASSERT_TRUE(inbreeding.logfac.allocated());
  EXPECT_EQ(inbreeding.logfac(1), 0.0f);
  summarise(s, 1, 2);
  EXPECT_FALSE(inbreeding.logfac.allocated());
}

// The whole summary against the plain computation, and bit for bit between one and four threads
// (the SNP sample is large enough for the threaded SNP scan: more than 5000 per thread).
void expect_matches_plain(const Sample& sample) {
  const testing::PlainSummary plain = testing::plain_inbreeding(sample);
  const InbreedingSummary& s = inbreeding;
  for (int32_t i = 1; i <= sample.N; ++i) {
    const auto& t = plain.indgtype[static_cast<size_t>(i - 1)];
    ASSERT_EQ(s.indgtype(0, i), t[0]) << i;
    ASSERT_EQ(s.indgtype(1, i), t[1]) << i;
    ASSERT_EQ(s.indgtype(2, i), t[2]) << i;
    ASSERT_NEAR(s.indinb(i), plain.F[static_cast<size_t>(i - 1)], 2e-6) << i;
  }
  for (int32_t j = 0; j <= sample.N; ++j)
    ASSERT_EQ(s.mislocdist(j), plain.mislocdist[static_cast<size_t>(j)]) << j;
  for (int32_t l = 1; l <= sample.L(); ++l)
    EXPECT_NEAR(s.weight(l), plain.weight[static_cast<size_t>(l - 1)], 1e-14);
  EXPECT_DOUBLE_EQ(s.weightmax, plain.weightmax);
  EXPECT_DOUBLE_EQ(s.weightdif, plain.weightdif);
  EXPECT_EQ(s.gsamemis, plain.gsamemis);
}

struct Snapshot {
  std::vector<float> indinb;
  std::vector<int32_t> indgtype, mislocdist;
  std::vector<double> weight;
  std::array<double, 7> indinbsd;
  float meaninb, highinb, missfre;
  int32_t numnegf;
  bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot() {
  const InbreedingSummary& s = inbreeding;
  return {s.indinb.vec(), s.indgtype.vec(), s.mislocdist.vec(), s.weight.vec(), s.indinbsd,
          s.meaninb,      s.highinb,        s.missfre,          s.numnegf};
}

TEST_F(InbreedingTest, SimulatedSnpSampleMatchesPlainComputationAtOneAndFourThreads) {
  // 37 loci: two full words and a partial one.
  const Sample sample = testing::simulate(true, 20011, 37, 2, 2024u);
  summarise(sample, 1);
  expect_matches_plain(sample);
  const Snapshot one = snapshot();
  summarise(sample, 4);
  EXPECT_TRUE(snapshot() == one);
}

TEST_F(InbreedingTest, SimulatedGeneralSampleMatchesPlainComputationAtOneAndFourThreads) {
  for (int32_t max_alleles : {6, 30}) {  // with and without one-byte codes
    Sample sample = testing::simulate(false, 403, 29, max_alleles, 77u + max_alleles);
    // One monomorphic locus among them.
    for (Pair& p : sample.pairs[4]) p = p[1] < 1 ? p : Pair{1, 1};
    sample.numallele[4] = 1;
    summarise(sample, 1);
    EXPECT_EQ(genotypes.indivgtype3l.allocated(), max_alleles <= 21);
    expect_matches_plain(sample);
    const Snapshot one = snapshot();
    summarise(sample, 4);
    EXPECT_TRUE(snapshot() == one) << max_alleles;
  }
}

}  // namespace
}  // namespace grelvantor
