// The cluster allele data after the estimate: the counts moved into the final labels, the final
// smoothed frequencies, and pairwise Fst between clusters with its passes of a halved correction.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "admixture/admixture_finish_internal.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "run/text.h"

namespace grelvantor {
namespace {

// Local loci 1..m.size() with m[l-1] alleles each, K clusters of the given sizes, and the
// estimate's counts counts[k-1][a-1] over all allele positions.
void set_loci(const std::vector<int32_t>& m, const std::vector<int32_t>& sizes,
              const std::vector<std::vector<float>>& counts) {
  const auto L = static_cast<int32_t>(m.size());
  const auto K = static_cast<int32_t>(sizes.size());
  layout.mkl1 = 1;
  layout.mkl2 = layout.mkl3 = L;
  options.NumLoci = L;
  options.cnumloci = itod(L);
  context.numpop = K;
  context.cnumpop = itod(K);
  genotypes.numallele.resize(1, L);
  genotypes.alleleloc.resize(0, L, 0);
  for (int32_t l = 1; l <= L; ++l) {
    genotypes.numallele(l) = static_cast<int8_t>(m[static_cast<size_t>(l - 1)]);
    genotypes.alleleloc(l) = genotypes.alleleloc(l - 1) + m[static_cast<size_t>(l - 1)];
  }
  genotypes.nallallele = genotypes.alleleloc(L);
  partition.clustersize.resize(1, K);
  for (int32_t k = 1; k <= K; ++k) partition.clustersize(k) = sizes[static_cast<size_t>(k - 1)];
  clusters.AlleleP.resize(1, K, 1, genotypes.nallallele);
  for (int32_t k = 1; k <= K; ++k)
    for (int32_t a = 1; a <= genotypes.nallallele; ++a)
      clusters.AlleleP(k, a) = counts[static_cast<size_t>(k - 1)][static_cast<size_t>(a - 1)];
}

float fst(int32_t j, int32_t i, float fst_min = 0.05f) {
  ::testing::internal::CaptureStdout();
  pairwise_fst(fst_min);
  ::testing::internal::GetCapturedStdout();
  return admixture.fstpop(j, i);
}

// Two clusters with equal counts at one locus of two alleles: every value is negative, whatever
// the correction, so ten passes run and the correction of pass 10 (0.0014404296875) stands.
TEST(PairwiseFst, IdenticalClustersRunTenPasses) {
  set_loci({2}, {20, 20}, {{30.0f, 10.0f}, {30.0f, 10.0f}});
  const double c = 0.7375 * std::pow(0.5, 9);
  EXPECT_EQ(c, 0.0014404296875);
  const double S = 40.0 + 1.01, P1 = 30.0 + 0.505, P2 = 10.0 + 0.505;
  const double within = 1.0 - (P1 * (P1 - c) + P2 * (P2 - c)) / (S * (S - c));
  const double Y1 = 2 * P1, Y2 = 2 * P2, T = 2 * S;
  const double pooled = 1.0 - (Y1 * (Y1 - c / 2) + Y2 * (Y2 - c / 2)) / (T * (T - c / 2));
  const double total = 1.0 - ((P1 / S) * (P1 / S) + (P2 / S) * (P2 / S));
  const float pair = static_cast<float>(1.0 - (within + 1e-30) / (pooled + 1e-30));
  EXPECT_LT(pair, 0.0f);
  EXPECT_EQ(fst(1, 2), pair);
  EXPECT_EQ(admixture.fstpop(1, 1), 1.0f - static_cast<float>(within / total));
  EXPECT_EQ(admixture.fstpop(2, 2), admixture.fstpop(1, 1));
}

TEST(PairwiseFst, NegativeFstBeforeTheEstimateKeepsPassOne) {
  set_loci({2}, {20, 20}, {{30.0f, 10.0f}, {30.0f, 10.0f}});
  const double c = 0.7375;
  const double S = 41.01, P1 = 30.505, P2 = 10.505;
  const double within = 1.0 - (P1 * (P1 - c) + P2 * (P2 - c)) / (S * (S - c));
  const double Y1 = 2 * P1, Y2 = 2 * P2, T = 2 * S;
  const double pooled = 1.0 - (Y1 * (Y1 - c / 2) + Y2 * (Y2 - c / 2)) / (T * (T - c / 2));
  EXPECT_EQ(fst(1, 2, -0.01f), static_cast<float>(1.0 - (within + 1e-30) / (pooled + 1e-30)));
}

TEST(PairwiseFst, DivergedClustersEmptyClusterAndNoPolymorphicLocus) {
  // Clusters 1 and 2 differ, cluster 3 is empty (its counts still enter the total).
  set_loci({2, 3, 1}, {10, 10, 0},
           {{18, 2, 15, 4, 1, 20}, {2, 18, 1, 4, 15, 20}, {5, 5, 3, 3, 3, 0}});
  EXPECT_GT(fst(1, 2), 0.3f);
  EXPECT_GT(admixture.fstpop(1, 1), 0.0f);
  EXPECT_EQ(admixture.fstpop(3, 3), 0.0f);
  EXPECT_EQ(admixture.fstpop(1, 3), 0.0f);
  EXPECT_EQ(admixture.fstpop(2, 3), 0.0f);
  // Only monomorphic loci: no heterozygosity anywhere, every value 0 instead of 0/0.
  set_loci({1, 1}, {10, 10}, {{20, 20}, {20, 20}});
  EXPECT_EQ(fst(1, 2), 0.0f);
  EXPECT_EQ(admixture.fstpop(1, 1), 0.0f);
  EXPECT_EQ(admixture.fstpop(2, 2), 0.0f);
}

TEST(FinalFrequencies, SmoothedFrequenciesAddUpToOne) {
  set_loci({2, 3, 1}, {10, 0}, {{18, 2, 15, 0, 1, 20}, {0, 0, 0, 0, 0, 0}});
  admixture.allelefre.resize(1, genotypes.nallallele, 1, 2);
  final_frequencies();
  const Array2<double>& f = admixture.allelefre;
  for (int32_t k = 1; k <= 2; ++k) {
    EXPECT_NEAR(f(1, k) + f(2, k), 1.0, 1e-12);
    EXPECT_NEAR(f(3, k) + f(4, k) + f(5, k), 1.0, 1e-12);
    EXPECT_EQ(f(6, k), 1.0);  // one allele
  }
  EXPECT_EQ(f(4, 1), (1.01 / 3) / (16.0 + 1.01));  // a count of 0
  EXPECT_EQ(f(1, 2), 0.5);                         // the empty cluster still has frequencies
}

TEST(FinalFrequencies, CountsMoveIntoTheFinalLabels) {
  set_loci({2, 2}, {5, 6, 7}, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  admixture.allelefre.resize(1, 3, 1, 4);
  for (int32_t k = 1; k <= 3; ++k)
    for (int32_t a = 1; a <= 4; ++a) admixture.allelefre(k, a) = 10.0 * k + a + 0.25;
  admixture.clusterorder.resize(1, 3);
  admixture.clusterorder(1) = 3;
  admixture.clusterorder(2) = 1;
  admixture.clusterorder(3) = 2;
  relayout_counts_to_final_labels();
  EXPECT_EQ(clusters.AlleleP(1, 2), 32.25f);
  EXPECT_EQ(clusters.AlleleP(2, 4), 14.25f);
  EXPECT_FALSE(admixture.allelefre.allocated());
  EXPECT_EQ(clusters.allelecnt.extent1(), 4);
  EXPECT_EQ(clusters.allelecnt.extent2(), 3);
  relayout_frequencies_allele_first();
  EXPECT_FALSE(clusters.allelecnt.allocated());
  EXPECT_EQ(admixture.allelefre.extent1(), 4);
  EXPECT_EQ(admixture.allelefre.extent2(), 3);
}

}  // namespace
}  // namespace grelvantor
