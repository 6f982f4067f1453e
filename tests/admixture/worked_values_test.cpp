// The worked values of the estimate's routines, on hand-made records: start values, copy
// frequencies, the two-cluster likelihood ratio, the genotype classes of one individual, the
// frequency weights, the starting tolerance and the progress step.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "admixture/admixture_internal.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {
namespace {

// K clusters of the given sizes, individual i in cluster ((i - 1) mod K) + 1 when sizes are
// equal, and an inbreeding summary with no inbred or untyped individual.
void set_partition(const std::vector<int32_t>& sizes) {
  // K counts every entry of sizes, zero sizes included, so an empty cluster still adds to numpop.
  const auto K = static_cast<int32_t>(sizes.size());
  int32_t N = 0;
  for (int32_t s : sizes) N += s;
  context.numpop = K;
  options.numindiv = N;
  // NumLoci is fixed at 100 here, and a test that needs another count sets it after the call.
  options.NumLoci = 100;
  // Both arrays are 1-based. ClusterID is filled in contiguous blocks in cluster order: sizes {6,
  // 0, 4} put individuals 1 to 6 in cluster 1 and 7 to 10 in cluster 3.
  partition.clustersize.resize(1, K);
  partition.ClusterID.resize(1, N);
  int32_t i = 1;
  for (int32_t k = 1; k <= K; ++k) {
    partition.clustersize(k) = sizes[static_cast<size_t>(k - 1)];
    for (int32_t m = 0; m < sizes[static_cast<size_t>(k - 1)]; ++m) partition.ClusterID(i++) = k;
  }
  // Every individual starts with zero inbreeding and zero genotype counts, so none is inbred or
  // untyped until a test sets one.
  inbreeding.indinb.resize(1, N, 0.0f);
  inbreeding.indgtype.resize(0, 2, 1, N, 0);
  admixture.indivq.resize(1, K, 1, N);
}

TEST(StartValues, WorkedValues) {
  struct Case {
    int32_t K;
    float Fbar, H;
    float QMain, QOther;
  };
  // In each case QMain + (K - 1) QOther is 1 to within rounding. For K = 12 that is 0.451852 + 11
  // × 0.049832 = 1.000004.
  const Case cases[] = {
      {2, 0.05f, 100.0f, 0.683020f, 0.316980f},
      {2, 5e-5f, 100.0f, 0.826450f, 0.173550f},
      {3, 0.05f, 100.0f, 0.723207f, 0.138396f},
      {12, 0.02f, 200.0f, 0.451852f, 0.049832f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.K);
    // With blocks of ten, individual 1 is in cluster 1, so indivq(1, 1) is its own cluster's share
    // and indivq(2, 1) is another cluster's share.
    set_partition(std::vector<int32_t>(static_cast<size_t>(c.K), 10));
    float QMain = 0, QOther = 0;
    // The output arguments come in the order QOther, then QMain.
    setinitialq(QOther, QMain, c.Fbar, c.H);
    EXPECT_NEAR(QMain, c.QMain, 1e-6f);
    EXPECT_NEAR(QOther, c.QOther, 1e-6f);
    // Exact equality checks that the stored start values are the very floats that were returned.
    EXPECT_EQ(admixture.indivq(1, 1), QMain);
    EXPECT_EQ(admixture.indivq(2, 1), QOther);
  }
}

TEST(StartValues, EmptyClustersUntypedAndInbredIndividuals) {
  // Cluster 2 is empty. Individual 2 is made fully untyped and individual 3 inbred below the
  // threshold, and both sit in cluster 1.
  set_partition({6, 0, 4});
  options.NumLoci = 50;
  inbreeding.anygtypemis = 1;
  inbreeding.indgtype(0, 2) = 50;   // no genotype at all
  inbreeding.indinb(3) = -2.5f;     // at or below the threshold -2
  float QMain = 0, QOther = 0;
  setinitialq(QOther, QMain, 0.05f, 5.0f);
  // Individual 1 gets no share in the empty cluster, and its whole share is split between clusters
  // 1 and 3.
  EXPECT_EQ(admixture.indivq(2, 1), 0.0f);
  EXPECT_FLOAT_EQ(admixture.indivq(1, 1) + admixture.indivq(3, 1), 1.0f);
  for (int32_t i : {2, 3}) {
    // The untyped and the inbred individual both start evenly over all three clusters, empty
    // cluster 2 included.
    for (int32_t k = 1; k <= 3; ++k) EXPECT_FLOAT_EQ(admixture.indivq(k, i), 1.0f / 3.0f);
  }
  // One non-empty cluster: everything in it, nothing infinite.
  set_partition({0, 9});
  setinitialq(QOther, QMain, 0.0f, 9.0f);
  EXPECT_EQ(QMain, 1.0f);
  EXPECT_EQ(QOther, 0.0f);
  // vec() spans all K × N entries, so this also covers the empty cluster's row.
  for (float x : admixture.indivq.vec()) EXPECT_TRUE(std::isfinite(x));
}

// One two-allele locus, the worked example of the copy frequencies.
struct CopyFrequencyExample {
  EstimateState state;
  CopyFrequencyExample() {
    context.numpop = 2;
    options.numindiv = 100;
    options.Scaling = 0;
    options.FrePrior = 2;
    options.AllSNP = 0;
    layout.mkl1 = layout.mkl2 = 1;
    layout.ompthd = 1;
    GenotypeStore& g = genotypes;
    // One locus with two alleles. alleleloc(0) = 0 and alleleloc(1) = 2 give allele positions 1
    // and 2.
    g.numallele.resize(1, 1, 2);
    g.alleleloc.resize(0, 1, 0);
    g.alleleloc(1) = 2;
    g.maxnumallele = 2;
    g.indivgtype.resize(1, 2, 1, 1, 1, 1, 0);
    inbreeding.weight.resize(1, 1, 1.0);
    inbreeding.weightmax = 1.0;
    inbreeding.indinb.resize(1, 1, 0.0f);
    // The prior frequency of each allele is 0.5.
    clusters.allelefm.resize(1, 2, 0.5f);
    clusters.iallelefm.resize(1, 2, 50);
    admixture.allelefre.resize(1, 2, 1, 2);
    // Each cluster's counts sum to 100, so the plain frequencies of allele 1 are 0.6 in cluster 1
    // and 0.2 in cluster 2. The expected AlleleP values lie just off these.
    admixture.allelefre(1, 1) = 60;
    admixture.allelefre(1, 2) = 40;
    admixture.allelefre(2, 1) = 20;
    admixture.allelefre(2, 2) = 80;
    admixvar.q2.resize(1, 2);
    // Individual weights of 0.8 for cluster 1 and 0.2 for cluster 2.
    admixvar.q2(1) = 0.8;
    admixvar.q2(2) = 0.2;
    admixvar.il.resize(1, 1);
    admixvar.locusloc.resize(1, 1, 0);
    admixvar.fixedcol = true;
    clusters.AlleleP.resize(1, 2, 1, 1);
    state.Iter = 1;
    state.Fbar = 0.05f;
    state.H = state.He = 50.0f;
    state.admixmode = 2;
    number_share_classes();
  }
  // The class argument follows the classes of classify_genotypes: a homozygote is class 2 and a
  // two-allele heterozygote is class 3, which is how the tests pair them.
  void genotype(int8_t a1, int8_t a2, int8_t cls) {
    genotypes.indivgtype(1, 1, 1) = a1;
    genotypes.indivgtype(2, 1, 1) = a2;
    admixvar.il(1) = cls;
  }
};

TEST(CopyFrequencies, WorkedExample) {
  CopyFrequencyExample ex;
  ex.genotype(1, 1, 2);
  refresh_frequency_cache();
  indivfre(1, 50, ex.state);
  EXPECT_NEAR(clusters.AlleleP(1, 1), 0.598145f, 1e-6f);
  EXPECT_NEAR(clusters.AlleleP(2, 1), 0.199692f, 1e-6f);
  ex.genotype(1, 2, 3);
  // allelefre has not changed, so the cache is not refreshed before the second genotype.
  indivfre(1, 50, ex.state);
  EXPECT_NEAR(clusters.AlleleP(1, 1), 0.600077f, 1e-6f);
  EXPECT_NEAR(clusters.AlleleP(2, 1), 0.200013f, 1e-6f);
}

TEST(CopyFrequencies, StoredValuesStayInsideTheUnitInterval) {
  CopyFrequencyExample ex;
  // Cluster 2 lacks the allele: its removal leaves nothing, which is stored as 1e-6; cluster 1
  // holds only this allele, which stays below 1 at a two-allele locus.
  admixture.allelefre(1, 1) = 100;
  // Near-zero counts are used rather than exact zeros.
  admixture.allelefre(1, 2) = 1e-18;
  admixture.allelefre(2, 1) = 1e-18;
  admixture.allelefre(2, 2) = 100;
  ex.genotype(1, 1, 2);
  refresh_frequency_cache();
  indivfre(1, 50, ex.state);
  // The floor is stored exactly as the float 1e-6.
  EXPECT_EQ(clusters.AlleleP(2, 1), 1e-6f);
  EXPECT_LE(clusters.AlleleP(1, 1), 1.0f - 1e-6f);
  EXPECT_GT(clusters.AlleleP(1, 1), 0.99f);
}

TEST(TwoClusterRatio, OneHeterozygousLocus) {
  context.numpop = 2;
  layout.mkl1 = layout.mkl2 = 1;
  admixvar.il.resize(1, 1, 3);
  admixvar.locusloc.resize(1, 1, 0);
  clusters.AlleleP.resize(1, 2, 1, 1);
  clusters.AlleleP(1, 1) = 0.5f;
  clusters.AlleleP(2, 1) = 0.1f;
  // The stored value 0.1f is widened to double, so the expectation uses the float's value and not
  // the exact 0.1.
  const double b = 0.1f;  // the stored single-precision frequency
  // Worked value: ln(0.1 × 0.9) / ln(0.5 × 0.5) = -2.408 / -1.386 = 1.737. The reverse order also
  // gives about 1.737, and equal frequencies give exactly 1.
  EXPECT_NEAR(comindlogl(1, 2), std::log(b * (1.0 - b)) / std::log(0.25), 1e-12);
  EXPECT_NEAR(comindlogl(2, 1), 1.737, 5e-4);
  clusters.AlleleP(2, 1) = 0.5f;
  EXPECT_EQ(comindlogl(1, 2), 1.0);
}

TEST(GenotypeClasses, FourLociOfClassesThreeZeroFourTwo) {
  context.numpop = 2;
  options.AllSNP = 0;
  layout.mkl1 = 1;
  layout.mkl2 = 4;
  GenotypeStore& g = genotypes;
  g.maxnumallele = 4;
  g.numallele.resize(1, 4);
  const int8_t alleles[] = {2, 2, 4, 2};
  // Locus 1 is a two-allele 1/2 heterozygote (class 3), locus 2 is missing (class 0), locus 3 is a
  // four-allele 1/3 heterozygote (class 4), and locus 4 is a 2/2 homozygote (class 2).
  const int8_t pairs[][2] = {{1, 2}, {0, 0}, {1, 3}, {2, 2}};
  g.indivgtype.resize(1, 2, 1, 4, 1, 1);
  for (int32_t l = 1; l <= 4; ++l) {
    g.numallele(l) = alleles[l - 1];
    g.indivgtype(1, l, 1) = pairs[l - 1][0];
    g.indivgtype(2, l, 1) = pairs[l - 1][1];
  }
  admixvar.il.resize(1, 4);
  admixvar.locusloc.resize(1, 4);
  admixvar.locus.resize(1, 4);
  classify_genotypes(1);
  const AdmixVar& v = admixvar;
  EXPECT_EQ(std::vector<int32_t>(v.locusloc.vec().begin(), v.locusloc.vec().end()),
            (std::vector<int32_t>{0, 1, 1, 3}));
  EXPECT_EQ((std::vector<int>{v.il(1), v.il(2), v.il(3), v.il(4)}), (std::vector<int>{3, 0, 4, 2}));
  EXPECT_EQ(v.ncols, 4);
  // NL23 holds {homozygous loci, heterozygous loci}: one homozygote (locus 4) and two
  // heterozygotes (loci 1 and 3).
  EXPECT_EQ(v.NL23, (std::array<int32_t, 2>{1, 2}));
  // The typed loci come ordered with the homozygote first, then the heterozygotes. Missing locus 2
  // is left out.
  EXPECT_EQ((std::vector<int32_t>{v.locus(1), v.locus(2), v.locus(3)}), (std::vector<int32_t>{4, 1, 3}));
  EXPECT_FALSE(v.fixedcol);
  EXPECT_EQ(v.lasthom, -1);
}

TEST(GenotypeClasses, SnpWordsAndTheLastHomozygote) {
  // 17 SNP loci: locus 17 is read from bits 0 and 1 of word 1. Codes: homozygotes at loci 1
  // and 2, heterozygotes elsewhere, a homozygote at 17.
  context.numpop = 2;
  // With AllSNP set, genotypes are read from packed two-bit codes through the snpgtype table: 1 is
  // 1/1, 2 is 2/2, 3 is 1/2.
  options.AllSNP = 1;
  options.numindiv = 1;
  layout.mkl1 = 1;
  layout.mkl2 = 17;
  GenotypeStore& g = genotypes;
  g.maxnumallele = 2;
  g.snpgtype.resize(1, 2, 0, 3);
  const int8_t snp_pairs[4][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}};
  for (int c = 0; c <= 3; ++c) {
    g.snpgtype(1, c) = snp_pairs[c][0];
    g.snpgtype(2, c) = snp_pairs[c][1];
  }
  uint32_t word0 = 0;
  // Locus l takes bits 2(l - 1) and 2(l - 1) + 1. For example, locus 3's code 3 sits in bits 4 and
  // 5, making loci 1 and 2 homozygotes and loci 3 to 16 heterozygotes.
  for (int32_t l = 1; l <= 16; ++l) word0 |= static_cast<uint32_t>(l <= 2 ? 1 : 3) << (2 * (l - 1));
  g.indivgtype1.resize(1, 1, 0, 1);
  g.indivgtype1(1, 0) = static_cast<int32_t>(word0);
  // Code 2 in word 1 makes locus 17 a 2/2 homozygote.
  g.indivgtype1(1, 1) = 2;
  moves.snp1.resize(1, 17);
  admixvar.il.resize(1, 17);
  admixvar.locusloc.resize(1, 17);
  admixvar.locus.resize(1, 17);
  classify_genotypes(1);
  const AdmixVar& v = admixvar;
  EXPECT_EQ(moves.snp1(17), 2);
  EXPECT_EQ(v.il(17), 2);
  // Three homozygotes (loci 1, 2 and 17) and fourteen heterozygotes (loci 3 to 16).
  EXPECT_EQ(v.NL23, (std::array<int32_t, 2>{3, 14}));
  // The homozygotes are listed first as 1, 2, 17, so the heterozygotes begin at position 4 with
  // locus 3.
  EXPECT_EQ(v.locus(3), 17);
  EXPECT_EQ(v.locus(4), 3);
  EXPECT_TRUE(v.fixedcol);
  EXPECT_EQ(v.lasthom, 2);
}

TEST(FrequencyWeights, HybridSampleExample) {
  context.numpop = 4;
  admixvar.hybridq = 1;
  admixvar.q2.resize(1, 4);
  // The weights 0.7, 0.1, 0.1, 0.1 sum to 1.
  Array1<double> qd(1, 4, 0.1);
  qd(1) = 0.7;
  set_frequency_weights(qd, 1);
  EXPECT_NEAR(admixvar.q2(1), 0.96454, 5e-6);
  for (int32_t k = 2; k <= 4; ++k) EXPECT_NEAR(admixvar.q2(k), 0.15680, 5e-6);
}

TEST(EstimateSetUp, StartingToleranceAndProgressStep) {
  set_partition({50, 100});
  partition.Fst.resize(1, 2, 0.05f);
  partition.Fis.resize(1, 2, 0.0f);
  genotypes.nallallelet = 20000;
  options.NumLoci = 10000;
  EstimateState s;
  prepare_estimate_state(s);
  EXPECT_NEAR(admixture.Tol[0], 1e-4 / 2500, 1e-20);
  // H is the harmonic mean of the sizes: 2 / (1/50 + 1/100) = 66.67.
  EXPECT_FLOAT_EQ(s.H, 2.0f / (1.0f / 50 + 1.0f / 100));
  EXPECT_EQ(s.schedule_c, 6);

  // Progress step: N = 1000, K = 2, L = 10000 gives 160; N = 100, L = 2000000 gives 10.
  set_partition({500, 500});
  partition.Fst.resize(1, 2, 0.0f);
  partition.Fis.resize(1, 2, 0.0f);
  options.NumLoci = 10000;
  // The same state object is reused, and each call must overwrite the fields checked afterwards.
  prepare_estimate_state(s);
  EXPECT_EQ(s.progress_step, 160);
  // No cluster of more than one member: Fbar = 0, schedule 24, Tol(0) = 1e-7.
  EXPECT_EQ(s.schedule_c, 24);
  set_partition({50, 50});
  partition.Fst.resize(1, 2, 0.0f);
  partition.Fis.resize(1, 2, 0.0f);
  options.NumLoci = 2000000;
  genotypes.nallallelet = 4000000;
  prepare_estimate_state(s);
  EXPECT_EQ(s.progress_step, 10);
  // Both occupied clusters have one member, so Fbar stays 0 even with Fst 0.3. The empty third
  // cluster is not counted in nNonEmpty.
  set_partition({1, 1, 0});
  partition.Fst.resize(1, 3, 0.3f);
  partition.Fis.resize(1, 3, 0.0f);
  prepare_estimate_state(s);
  EXPECT_EQ(s.Fbar, 0.0f);
  EXPECT_EQ(s.nNonEmpty, 2);
  EXPECT_EQ(admixture.Tol[0], 1e-7);
  EXPECT_NEAR(s.restartbudget, 1.0 - std::exp(-0.75), 1e-15);
}

}  // namespace
}  // namespace grelvantor
