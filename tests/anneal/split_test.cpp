// The choice of a cluster by Fis and size, and the split of a cluster around a seed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "anneal/anneal_fixture.h"
#include "anneal/anneal_internal.h"
#include "anneal/scripted_random.h"
#include "common/cluster_records.h"
#include "run/index_sort.h"

namespace grelvantor {
namespace {

using testing::DataKind;
using testing::Fixture;
using testing::FixtureOptions;
using testing::Pair;
using testing::ScriptedRandom;

void set_clusters(const std::vector<int32_t>& sizes, const std::vector<float>& fis) {
  context.numpop = static_cast<int32_t>(sizes.size());
  partition.clustersize.resize(1, context.numpop);
  partition.Fis.resize(1, context.numpop);
  for (size_t k = 0; k < sizes.size(); ++k) {
    partition.clustersize(static_cast<int64_t>(k) + 1) = sizes[k];
    partition.Fis(static_cast<int64_t>(k) + 1) = fis[k];
  }
}

int32_t pick(double u, double scale = 1.0) {
  ScriptedRandom random({u});
  int32_t cluster = 0;
  findpopfis(cluster, scale);
  EXPECT_EQ(random.draws(), 1);
  return cluster;
}

TEST(FindPopFis, SmallClustersWeighMoreByTheSizePower) {
  // Reference cluster 1 (lowest Fis); clusters 2 and 3 stand 0.2 above it with sizes 3 and 99:
  // at scale 1 their weights are in the ratio (100/4)^0.25 = 2.236, so cluster 2 is chosen for
  // draws up to 2.236 / 3.236 = 0.69098.
  set_clusters({5, 3, 99}, {0.1f, 0.3f, 0.3f});
  const double boundary = std::pow(25.0, 0.25) / (std::pow(25.0, 0.25) + 1.0);
  EXPECT_NEAR(boundary, 0.69098, 1e-5);
  EXPECT_EQ(pick(boundary - 1e-4), 2);
  EXPECT_EQ(pick(boundary + 1e-4), 3);
  EXPECT_EQ(pick(1e-9), 2);  // the reference cluster (weight 0) is never chosen
  // As the search cools the exponent nears 0.75 and the small cluster gains further.
  EXPECT_EQ(pick(0.9, 1000.0), 2);
}

TEST(FindPopFis, WithoutPositiveWeightTheLastClusterThatCouldCarryOne) {
  struct Case {
    std::vector<int32_t> sizes;
    std::vector<float> fis;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {{1, 1, 0}, {0.5f, 0.2f, 0.0f}, 3},        // no cluster of 2 members: K
      {{4, 4, 4}, {0.2f, 0.2f, 0.2f}, 3},        // equal Fis: K, which has members to move
      {{4, 6, 1}, {0.2f, 0.2f, 0.9f}, 2},        // K has one member: the last of 2 or more
      {{4, 6, 0}, {0.2f, 0.2f, 0.0f}, 2},        // K empty: never chosen
  };
  for (const Case& c : cases) {
    set_clusters(c.sizes, c.fis);
    for (const double u : {1e-9, 0.5, 1.0}) EXPECT_EQ(pick(u), c.expected) << "u " << u;
  }
}

TEST(FindPopFis, NeverAClusterOfWeightZeroWhileSomeWeightIsPositive) {
  set_clusters({2, 1, 7, 3, 0, 5, 1}, {0.0f, 0.9f, 0.3f, 0.7f, 0.0f, 0.1f, 0.8f});
  for (int32_t step = 1; step <= 1000; ++step) {
    const int32_t k = pick(step / 1000.0, 1.0 + step / 100.0);
    EXPECT_TRUE(k == 3 || k == 4 || k == 6) << "cluster " << k << " at draw " << step;
  }
}

TEST(SplitSimilarity, TableOfSeedAndMemberGenotypes) {
  struct Case {
    int32_t s1, s2, b1, b2;
    float expected;
  };
  const std::vector<Case> cases = {
      {1, 1, 1, 1, 1.0f},  {1, 1, 1, 2, 0.75f}, {1, 1, 2, 3, 0.0f}, {1, 1, 2, 2, 0.0f},
      {2, 2, 1, 2, 0.75f}, {1, 2, 1, 1, 0.75f}, {1, 2, 2, 2, 0.75f}, {1, 2, 3, 3, 0.0f},
      {1, 2, 1, 2, 1.0f},  {1, 3, 1, 2, 0.5f},  {1, 3, 2, 3, 0.5f},  {1, 3, 2, 4, 0.0f},
      // One missing allele stored as (0, a) counts as a heterozygote whose 0 is compared too.
      {0, 2, 0, 2, 1.0f},  {0, 2, 2, 2, 0.75f}, {0, 2, 1, 2, 0.5f},  {1, 2, 0, 2, 0.5f},
      {2, 2, 0, 2, 0.75f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_similarity(c.s1, c.s2, c.b1, c.b2), c.expected)
        << c.s1 << "/" << c.s2 << " vs " << c.b1 << "/" << c.b2;
  }
}

// SNP data of N individuals at L loci, all given; individual 1 is the seed, moved to cluster 2,
// every other one in cluster 1.
Fixture snp_split_fixture(int32_t L, const std::vector<std::vector<Pair>>& by_individual) {
  FixtureOptions o;
  o.kind = DataKind::Snp;
  o.N = static_cast<int32_t>(by_individual.size());
  o.K = 2;
  o.NumLoci = L;
  for (const auto& row : by_individual) o.pairs.insert(o.pairs.end(), row.begin(), row.end());
  o.assign.assign(static_cast<size_t>(o.N), 1);
  o.assign[0] = 2;
  Fixture f = testing::build_fixture(o);
  moves.indiv(1) = 1;
  return f;
}

TEST(Split, SnpSeedHomozygousScoresAndMovesTheMostSimilar) {
  snp_split_fixture(1, {{{1, 1}}, {{1, 1}}, {{1, 2}}, {{2, 2}}, {{0, 0}}});
  ScriptedRandom random({0.5, 0.01});
  int32_t moved = 1;
  split(1, 4, moved);
  EXPECT_EQ(random.draws(), 2);
  EXPECT_EQ(moves.sim(1), 1.0f);
  EXPECT_EQ(moves.sim(2), 0.75f);
  EXPECT_EQ(moves.sim(3), 0.0f);
  EXPECT_EQ(moves.sim(4), 0.0f);
  // Block size min(n - 2, floor(1 + (n - 2) u)) = 1: the most similar member follows the seed.
  ASSERT_EQ(moved, 2);
  EXPECT_EQ(moves.indiv(2), 2);
  EXPECT_EQ(partition.ClusterID(2), 2);
  EXPECT_EQ(partition.ClusterID(3), 1);
  EXPECT_EQ(partition.clustersize(1), 4);  // sizes are the caller's business
}

TEST(Split, SmallClusters) {
  // Up to two members: nothing appended, nothing relabelled, still two draws. With none (a seed
  // taken from an empty cluster) the same.
  for (const int32_t members : {0, 1, 2}) {
    std::vector<std::vector<Pair>> rows(static_cast<size_t>(members) + 1, {{1, 2}, {2, 2}});
    snp_split_fixture(2, rows);
    for (const double u : {0.01, 1.0}) {
      ScriptedRandom random({0.3, u});
      int32_t moved = 1;
      split(1, members, moved);
      EXPECT_EQ(random.draws(), 2);
      EXPECT_EQ(moved, 1);
      for (int32_t i = 2; i <= members + 1; ++i) EXPECT_EQ(partition.ClusterID(i), 1);
    }
  }
  // Three members: exactly one appended, the most similar, whatever the block draw.
  for (const double u : {0.01, 0.5, 1.0}) {
    snp_split_fixture(2, {{{1, 1}, {2, 2}}, {{1, 2}, {1, 2}}, {{1, 1}, {2, 2}}, {{2, 2}, {1, 1}}});
    ScriptedRandom random({0.3, u});
    int32_t moved = 1;
    split(1, 3, moved);
    ASSERT_EQ(moved, 2);
    EXPECT_EQ(moves.indiv(2), 3);
    EXPECT_EQ(partition.ClusterID(3), 2);
    EXPECT_EQ(partition.ClusterID(2), 1);
    EXPECT_EQ(partition.ClusterID(4), 1);
  }
}

TEST(Split, ScanStopsOnceSimilaritiesSpreadByMoreThanTwenty) {
  // Seed and member 1 homozygous 1/1 everywhere, member 2 heterozygous, member 3 missing: the
  // spread among scoring members grows by 0.25 a locus and first exceeds 20 at locus 81.
  const int32_t L = 100;
  snp_split_fixture(L, {std::vector<Pair>(L, {1, 1}), std::vector<Pair>(L, {1, 1}),
                        std::vector<Pair>(L, {1, 2}), std::vector<Pair>(L, {0, 0})});
  ScriptedRandom random({1e-6, 0.99});
  int32_t moved = 1;
  split(1, 3, moved);
  EXPECT_EQ(moves.sim(1), 81.0f);
  EXPECT_EQ(moves.sim(2), 60.75f);
  EXPECT_EQ(moves.sim(3), 0.0f);
  ASSERT_EQ(moved, 2);
  EXPECT_EQ(moves.indiv(2), 2);
}

TEST(Split, ScanStartsAtTheDrawnLocusAndWrapsRoundTheSlice) {
  // 200 loci. At loci 1-100 member 1 matches the homozygous seed (1 a locus) and member 2 is
  // heterozygous (0.75); at loci 101-200 both match, so only loci 1-100 spread them, by 0.25 a
  // locus: the scan stops at the 81st of them visited. The start draw u gives the start locus
  // floor(200 u + 1); what was visited before loci 1-100 shows in the similarities.
  const int32_t L = 200;
  std::vector<Pair> seed(L, {1, 1}), first(L, {1, 1}), second(L, {1, 1});
  for (int32_t l = 1; l <= 100; ++l) second[static_cast<size_t>(l - 1)] = {1, 2};
  struct Case {
    double u;
    float sim1, sim2;  // members 1 and 2
  };
  const Case cases[] = {
      {1e-6, 81.0f, 60.75f},   // start at locus 1
      {0.75, 131.0f, 110.75f}, // start at 151: loci 151-200, then 1-81 after the wrap
      {0.5, 181.0f, 160.75f},  // start at 101: loci 101-200, then 1-81
      {0.999, 82.0f, 61.75f},  // start at 200: locus 200, then 1-81
  };
  for (const Case& c : cases) {
    snp_split_fixture(L, {seed, first, second, std::vector<Pair>(L, {0, 0})});
    ScriptedRandom random({c.u, 0.01});
    int32_t moved = 1;
    split(1, 3, moved);
    EXPECT_EQ(moves.sim(1), c.sim1) << "u " << c.u;
    EXPECT_EQ(moves.sim(2), c.sim2) << "u " << c.u;
    EXPECT_EQ(moves.sim(3), 0.0f) << "u " << c.u;
  }
}

TEST(Split, SeedMissingEverywhereKeepsTheOrderOfEqualValues) {
  const int32_t L = 6;
  snp_split_fixture(L, {std::vector<Pair>(L, {0, 0}), std::vector<Pair>(L, {1, 1}),
                        std::vector<Pair>(L, {1, 2}), std::vector<Pair>(L, {2, 2}),
                        std::vector<Pair>(L, {1, 1}), std::vector<Pair>(L, {1, 2}),
                        std::vector<Pair>(L, {2, 2}), std::vector<Pair>(L, {1, 1}),
                        std::vector<Pair>(L, {1, 2})});
  ScriptedRandom random({0.6, 0.99});
  int32_t moved = 1;
  split(1, 8, moved);
  for (int32_t w = 1; w <= 8; ++w) EXPECT_EQ(moves.sim(w), 0.0f);
  const std::vector<float> zeros(8, -0.0f);
  std::vector<int32_t> order(8);
  Indexx(8, zeros, order);
  // Block of floor(1 + 6 x 0.99) = 6 members, in the order the index sort leaves equal values.
  ASSERT_EQ(moved, 7);
  for (int32_t j = 1; j <= 6; ++j) EXPECT_EQ(moves.indiv(j + 1), 1 + order[static_cast<size_t>(j - 1)]);
}

TEST(Split, AlleleCodedDataReadTheSameFromBytesAndCodes) {
  // Multi-allelic loci with one-allele-missing genotypes: the one-byte codes (at most 21 alleles)
  // and the allele bytes give the same similarities, which are the sums of the table over the
  // slice. The start draw points past the end of a compacted slice: the visit begins at mkl1.
  FixtureOptions o;
  o.kind = DataKind::MultiAllelic;
  o.N = 9;
  o.K = 2;
  o.NumLoci = 15;
  o.missing = 0.1;
  o.half_missing = 0.2;
  o.seed = 11;
  o.assign = {2, 1, 1, 1, 1, 1, 1, 1, 1};
  const Fixture f = testing::build_fixture(o);
  layout.numthdmk = 20;
  moves.indiv(1) = 1;
  std::vector<float> expected(8, 0.0f);
  for (int32_t l = 1; l <= 15; ++l) {
    const Pair s = f.pair(1, l);
    if (s[1] <= 0) continue;
    for (int32_t w = 1; w <= 8; ++w) {
      const Pair b = f.pair(w + 1, l);
      if (b[1] >= 1) expected[static_cast<size_t>(w - 1)] += split_similarity(s[0], s[1], b[0], b[1]);
    }
  }
  for (const int32_t maxnum : {genotypes.maxnumallele, 22}) {
    genotypes.maxnumallele = maxnum;
    for (int32_t i = 2; i <= 9; ++i) partition.ClusterID(i) = 1;
    ScriptedRandom random({0.99, 0.01});
    int32_t moved = 1;
    split(1, 8, moved);
    for (int32_t w = 1; w <= 8; ++w) {
      EXPECT_EQ(moves.sim(w), expected[static_cast<size_t>(w - 1)]) << "member " << w;
    }
  }
}

}  // namespace
}  // namespace grelvantor
