// ComputeFST: a hand-computed fixture of 2 clusters x 3 loci, the four ways of counting
// homozygotes, thread counts, and the edge cases (empty cluster, singleton, K = 1).
#include <gtest/gtest.h>

#include <cfenv>
#include <vector>

#include "common/parallel.h"
#include "likelihood/likelihood.h"
#include "likelihood/likelihood_fixture.h"

namespace grelvantor {
namespace {

using testing::Dataset;

// Six individuals, clusters {1,2,3} and {4,5,6}, three two-allele loci:
//   locus 1: (1,1) (1,2) (2,2) | (1,1) (1,1) (1,2)
//   locus 2: (1,1) (1,1) (1,1) | (2,2) (2,2) (1,2)
//   locus 3: (1,2) (1,2) miss  | (1,1) (2,2) (1,2)
Dataset six_individuals(bool snp) {
  Dataset d;
  d.N = 6;
  d.L = 3;
  d.K = 2;
  d.snp = snp;
  d.numallele = {2, 2, 2};
  d.cluster = {1, 1, 1, 2, 2, 2};
  const std::vector<std::array<int8_t, 2>> rows[6] = {
      {{1, 1}, {1, 1}, {1, 2}}, {{1, 2}, {1, 1}, {1, 2}}, {{2, 2}, {1, 1}, {0, 0}},
      {{1, 1}, {2, 2}, {1, 1}}, {{1, 1}, {2, 2}, {2, 2}}, {{1, 2}, {1, 2}, {1, 2}}};
  for (const auto& r : rows) d.gt.insert(d.gt.end(), r.begin(), r.end());
  return d;
}

// Homozygote counts as the frequency model leaves them for SNP data, (1:K, mkl1:mkl2).
void leave_pophom(const Dataset& d) {
  clusters.pophom.resize(1, d.K, layout.mkl1, layout.mkl2, 0);
  for (int32_t i = 1; i <= d.N; ++i) {
    for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
      const auto& p = d.at(i, l);
      if (p[0] > 0 && p[0] == p[1]) ++clusters.pophom(partition.ClusterID(i), l);
    }
  }
}

struct FstResult {
  std::vector<float> Fis, Fst;
  float fstbar;
};
FstResult fst(int32_t locus) {
  const int32_t K = context.numpop;
  FstResult r{std::vector<float>(static_cast<size_t>(K)), std::vector<float>(static_cast<size_t>(K)), 0.0f};
  ComputeFST(locus, r.Fis, r.Fst);
  r.fstbar = partition.fstbar;
  return r;
}

enum class Way { snp_blocks, snp_pophom, coded_codes, coded_bytes };
const Way kWays[] = {Way::snp_blocks, Way::snp_pophom, Way::coded_codes, Way::coded_bytes};
const char* way_name(Way w) {
  switch (w) {
    case Way::snp_blocks: return "packed words";
    case Way::snp_pophom: return "homozygotes left by the frequency model";
    case Way::coded_codes: return "one-byte genotype codes";
    case Way::coded_bytes: return "allele bytes";
  }
  return "";
}
void install_way(const Dataset& base, Way w, int32_t mkl1 = 1, int32_t mkl2 = -1) {
  Dataset d = base;
  d.snp = w == Way::snp_blocks || w == Way::snp_pophom;
  testing::InstallOptions io;
  io.mkl1 = mkl1;
  io.mkl2 = mkl2;
  testing::install(d, io);
  if (w == Way::snp_pophom) leave_pophom(d);
  if (w == Way::coded_bytes) genotypes.indivgtype3l.clear();
}

TEST(ComputeFST, HandComputedTwoClustersThreeLoci) {
  const Dataset d = six_individuals(true);
  for (const Way w : kWays) {
    SCOPED_TRACE(way_name(w));
    install_way(d, w);
    const FstResult all = fst(0);
    EXPECT_FLOAT_EQ(all.Fis[0], -0.14285701513290405f);
    EXPECT_FLOAT_EQ(all.Fis[1], 0.24999980628490448f);
    EXPECT_FLOAT_EQ(all.Fst[0], 0.5038164854049683f);
    EXPECT_FLOAT_EQ(all.Fst[1], 0.2900761365890503f);
    EXPECT_FLOAT_EQ(all.fstbar, 0.3969463109970093f);
    EXPECT_FALSE(clusters.pophom.allocated());
    // Locus 2 alone: cluster 1 is fixed for allele 1 (Fst clamped to 1).
    const FstResult one = fst(2);
    EXPECT_EQ(one.Fis[0], 0.0f);
    EXPECT_EQ(one.Fis[1], 0.0f);
    EXPECT_EQ(one.Fst[0], 1.0f);
    EXPECT_FLOAT_EQ(one.Fst[1], 0.6666653156280518f);
    EXPECT_FLOAT_EQ(one.fstbar, 0.8333326578140259f);
  }
}

TEST(ComputeFST, EveryWayOfCountingHomozygotesGivesTheSameStatistics) {
  // Copies of one locus: the all-loci ratios equal those of the single locus, whichever way the
  // homozygotes are counted (several loci: packed words, model counts or one allele pass; one
  // locus: counted at the locus).
  testing::DatasetShape sh;
  sh.N = 50;
  sh.L = 1;
  sh.K = 3;
  sh.missing = 0.1;
  const Dataset one = testing::random_dataset(31, sh);
  Dataset copies = one;
  copies.L = 37;
  copies.numallele.assign(37, 2);
  copies.gt.clear();
  for (int32_t i = 1; i <= one.N; ++i) {
    for (int l = 0; l < 37; ++l) copies.gt.push_back(one.at(i, 1));
  }
  install_way(one, Way::snp_blocks);
  const FstResult expected = fst(1);
  for (const Way w : kWays) {
    SCOPED_TRACE(way_name(w));
    install_way(copies, w);
    const FstResult all = fst(0);
    const FstResult single = fst(20);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(all.Fis[static_cast<size_t>(k)], expected.Fis[static_cast<size_t>(k)], 1e-6);
      EXPECT_NEAR(all.Fst[static_cast<size_t>(k)], expected.Fst[static_cast<size_t>(k)], 1e-6);
      EXPECT_EQ(single.Fis[static_cast<size_t>(k)], expected.Fis[static_cast<size_t>(k)]);
      EXPECT_EQ(single.Fst[static_cast<size_t>(k)], expected.Fst[static_cast<size_t>(k)]);
    }
  }
}

TEST(ComputeFST, MultiAllelicLociAndThreadCountsGiveIdenticalResults) {
  for (const bool snp : {true, false}) {
    testing::DatasetShape sh;
    sh.N = 45;
    sh.L = 70;
    sh.K = 4;
    sh.snp = snp;
    sh.maxallele = 6;
    sh.single_share = 0.1;
    sh.missing = 0.1;
    sh.half_missing = 0.05;
    const Dataset d = testing::random_dataset(37, sh);
    std::vector<FstResult> results;
    for (int t = 1; t <= 4; ++t) {
      par_set_threads(t);
      testing::install(d);
      results.push_back(fst(0));
    }
    par_set_threads(1);
    for (const auto& r : results) {
      EXPECT_EQ(r.Fis, results[0].Fis);
      EXPECT_EQ(r.Fst, results[0].Fst);
      EXPECT_EQ(r.fstbar, results[0].fstbar);
      for (const float v : r.Fst) {
        EXPECT_GE(v, -1.0f);
        EXPECT_LE(v, 1.0f);
      }
    }
  }
}

TEST(ComputeFST, EmptyClusterSingletonPairsAndOneCluster) {
  Dataset d = six_individuals(true);
  // Three clusters: {1,2,3}, {4} and an empty one; individuals 5 and 6 join cluster 1.
  d.K = 3;
  d.cluster = {1, 1, 1, 2, 1, 1};
  testing::install(d);
  FstResult r = fst(0);
  EXPECT_EQ(r.Fis[2], 0.0f);
  EXPECT_EQ(r.Fst[2], 0.0f);
  EXPECT_EQ(r.Fis[1], 0.0f);  // a singleton takes part in no locus
  EXPECT_EQ(r.Fst[1], 1.0f);
  EXPECT_EQ(r.fstbar, std::max(0.0f, r.Fst[0]) / (1.0f + 1e-10f));  // only cluster 1 counts

  // Clusters of two members only: fstbar = 0.
  d.cluster = {1, 1, 2, 2, 3, 3};
  testing::install(d);
  r = fst(0);
  EXPECT_EQ(r.fstbar, 0.0f);

  // K = 1: the total diversity is the cluster's own, so 1 - Hs/Ht is 0 but for rounding; Fst is
  // at its lower bound over all loci and at each locus alike, whatever the rounding of the sums,
  // with no floating-point exception.
  d.K = 1;
  d.cluster.assign(6, 1);
  testing::install(d);
  std::feclearexcept(FE_ALL_EXCEPT);
  r = fst(0);
  EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO | FE_INVALID), 0);
  EXPECT_EQ(r.Fst[0], -1.0f);
  EXPECT_EQ(r.fstbar, 0.0f);
  for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    EXPECT_EQ(fst(l).Fst[0], -1.0f) << "locus " << l;
  }
}

}  // namespace
}  // namespace grelvantor
