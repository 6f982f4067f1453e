// Cluster counts, priors and log frequencies of a partition: against an independent recount,
// and the worked prior and log-frequency values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/parallel.h"
#include "common/run_context.h"
#include "freqmodel/fixture.h"
#include "freqmodel/freqmodel.h"
#include "freqmodel/search_model.h"

namespace grelvantor {
namespace {

using freqtest::Dataset;

void expect_counts_match(const Dataset& d, int32_t K, bool with_pophom) {
  const freqtest::Counts want = freqtest::recount(d, partition.ClusterID, K);
  const freqtest::Counts got = freqtest::held_counts();
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(got.allelecnt, want.allelecnt);
  EXPECT_EQ(got.numgene3, want.numgene3);
  if (with_pophom) {
    ASSERT_TRUE(clusters.pophom.allocated());
    EXPECT_EQ(clusters.pophom.vec(), want.pophom);
  }
}

// Counts equal a direct recount for SNP slices that end inside a word, inside a 64-locus block or
// on a block boundary, with empty clusters, K = 1 and K beyond the one-byte cluster copy.
TEST(Initialp, CountsMatchRecountOfThePartition) {
  struct Case {
    bool snp;
    int32_t loci, mkl1, mkl2, K, empty;
  };
  const Case cases[] = {
      {true, 70, 1, 70, 5, 3},   {true, 200, 5, 133, 4, 0}, {true, 12, 2, 12, 1, 0},
      {true, 64, 1, 64, 130, 0}, {true, 30, 3, 17, 3, 0},   {false, 40, 1, 40, 6, 2},
      {false, 25, 4, 20, 1, 0},  {false, 30, 1, 30, 130, 0}};
  uint32_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "snp " << c.snp << " slice " << c.mkl1 << ".." << c.mkl2 << " K " << c.K);
    const Dataset d = c.snp ? freqtest::random_snp(150, c.loci, 0.1, seed++) : freqtest::random_general(150, c.loci, 7, seed++);
    options.FrePrior = 1;
    freqtest::install(d, c.mkl1, c.mkl2);
    freqtest::setup_run(c.K, 0);
    freqtest::random_partition(c.K, seed++, c.empty);
    initialp(1);
    expect_counts_match(d, c.K, c.snp);
    if (c.empty > 0) {
      EXPECT_EQ(partition.clustersize(c.empty), 0);
      for (int64_t a = 1; a <= genotypes.nallallele; ++a) EXPECT_EQ(clusters.allelecnt(a, c.empty), 0);
      for (int64_t r = 1; r <= genotypes.numloci3; ++r) EXPECT_EQ(clusters.numgene3(r, c.empty), 1);
    }
  }
}

// Modes 0 and 2 give the counts and priors of mode 1 and leave AlleleP and pophom alone.
TEST(Initialp, RecountModesLeaveLogFrequenciesAlone) {
  for (bool snp : {true, false}) {
    const Dataset d = snp ? freqtest::random_snp(80, 40, 0.05, 3) : freqtest::random_general(80, 40, 5, 4);
    options.FrePrior = 2;
    freqtest::install(d, 1, 40);
    freqtest::setup_run(4, 1);
    freqtest::random_partition(4, 9);
    initialp(1);
    const auto counts = clusters.allelecnt.vec();
    const auto priors = clusters.allelefm.vec();
    const auto logs = clusters.AlleleP.vec();
    const auto hom = clusters.pophom.vec();
    const auto ifm = clusters.iallelefm.vec();
    clusters.allelecnt.fill(-1);
    clusters.allelefm.fill(-1.0f);
    clusters.AlleleP.fill(7.0f);
    for (int mode : {0, 2}) {
      initialp(mode);
      EXPECT_EQ(clusters.allelecnt.vec(), counts);
      EXPECT_EQ(clusters.allelefm.vec(), priors);
      EXPECT_EQ(clusters.iallelefm.vec(), ifm);
      EXPECT_EQ(clusters.pophom.vec(), hom);
      for (float v : clusters.AlleleP.vec()) ASSERT_EQ(v, 7.0f);
    }
    EXPECT_NE(logs, clusters.AlleleP.vec());
  }
}

// Builds a one-locus general data set from a list of genotypes (one per individual).
Dataset one_locus(int32_t alleles, const std::vector<std::array<int8_t, 2>>& genotypes_list) {
  Dataset d;
  d.snp = false;
  d.n = static_cast<int32_t>(genotypes_list.size());
  d.loci = 1;
  d.numallele = {alleles};
  d.pair = genotypes_list;
  return d;
}

std::vector<std::array<int8_t, 2>> repeat(std::vector<std::array<int8_t, 2>> out, int count,
                                          std::array<int8_t, 2> g) {
  for (int i = 0; i < count; ++i) out.push_back(g);
  return out;
}

// The unequal prior's worked values: totals (80, 15, 5), (996, 3, 1), and a SNP with 30 and 170.
TEST(Initialp, UnequalPriorWorkedValues) {
  options.FrePrior = 2;
  // Totals 80, 15, 5 copies: 40 (1,1), 7 (2,2), 1 (0,2), 2 (3,3), 1 (0,3).
  auto g = repeat({}, 40, {1, 1});
  g = repeat(g, 7, {2, 2});
  g = repeat(g, 1, {0, 2});
  g = repeat(g, 2, {3, 3});
  g = repeat(g, 1, {0, 3});
  freqtest::install(one_locus(3, g), 1, 1);
  freqtest::setup_run(2, 0);
  freqtest::random_partition(2, 1);
  initialp(0);
  EXPECT_EQ(clusters.allelefm(1), 80.0f * 0.01f);
  EXPECT_EQ(clusters.allelefm(2), 15.0f * 0.01f);
  EXPECT_EQ(clusters.allelefm(3), 5.0f * 0.01f);
  EXPECT_NEAR(clusters.allelefm(1), 0.80f, 1e-6f);
  EXPECT_EQ(clusters.iallelefm(1), 80);

  // 996, 3, 1: clamped to 0.991 and 0.009, stored as 0.99, 0.01, 0.01.
  g = repeat({}, 498, {1, 1});
  g = repeat(g, 1, {2, 2});
  g = repeat(g, 1, {0, 2});
  g = repeat(g, 1, {0, 3});
  freqtest::install(one_locus(3, g), 1, 1);
  freqtest::setup_run(1, 0);
  initialp(0);
  EXPECT_EQ(clusters.allelefm(1), 99.0f * 0.01f);
  EXPECT_EQ(clusters.allelefm(2), 1.0f * 0.01f);
  EXPECT_EQ(clusters.allelefm(3), 1.0f * 0.01f);

  // SNP: 30 copies of allele 1 and 170 of allele 2 (15 hom1, 85 hom2).
  Dataset snp;
  snp.n = 100;
  snp.loci = 1;
  snp.numallele = {2};
  for (int i = 0; i < 100; ++i) snp.code.push_back(i < 15 ? 1 : 2);
  freqtest::install(snp, 1, 1);
  freqtest::setup_run(3, 0);
  freqtest::random_partition(3, 2);
  initialp(1);
  EXPECT_EQ(clusters.allelefm(1), 15.0f * 0.01f);
  EXPECT_EQ(clusters.allelefm(2), 85.0f * 0.01f);

  // A locus without any observed copy (never met in read data) gets the equal prior, not NaN.
  freqtest::install(one_locus(3, repeat({}, 4, {0, 0})), 1, 1);
  freqtest::setup_run(2, 0);
  initialp(1);
  for (int a = 1; a <= 3; ++a) EXPECT_EQ(clusters.allelefm(a), 1.0f / 3.0f);
  EXPECT_FALSE(std::isnan(freqtest::allele_p(1, 1)));
}

// Equal prior 1/2 at SNPs and 1/m elsewhere; the single allele of a monomorphic general locus gets
// 0.999995 under both priors, 100 in iallelefm, which a second call leaves as it was.
TEST(Initialp, EqualPriorMonomorphicLocusAndIallelefm) {
  Dataset d = freqtest::random_general(30, 3, 4, 5, 4);
  d.numallele = {3, 1, 4};
  for (int i = 0; i < 30; ++i) {
    d.pair[static_cast<size_t>(i) * 3] = {1, static_cast<int8_t>(1 + i % 3)};
    d.pair[static_cast<size_t>(i) * 3 + 1] = {1, 1};
  }
  for (int prior : {1, 2}) {
    options.FrePrior = prior;
    freqtest::install(d, 1, 3);
    freqtest::setup_run(2, 0);
    freqtest::random_partition(2, 3);
    initialp(1);
    EXPECT_EQ(clusters.allelefm(4), 0.999995f);
    for (int32_t k = 1; k <= 2; ++k) EXPECT_EQ(clusters.allelecnt(4, k), 0);
    EXPECT_EQ(freqtest::allele_p(1, 4), 0.0f);
    if (prior == 1) {
      for (int a : {1, 2, 3}) EXPECT_EQ(clusters.allelefm(a), 1.0f / 3.0f);
      for (int a : {5, 6, 7, 8}) EXPECT_EQ(clusters.allelefm(a), 0.25f);
      EXPECT_FALSE(clusters.iallelefm.allocated());
    } else {
      EXPECT_EQ(clusters.iallelefm(4), 100);
      const auto first = clusters.iallelefm.vec();
      clusters.allelecnt.fill(0);
      clusters.allelefm(1) = 0.5f;  // a later call must not rebuild the byte priors
      clusters.iallelefm(1) = 42;
      initialp(0);
      EXPECT_EQ(clusters.iallelefm(1), 42);
      EXPECT_EQ(clusters.iallelefm(4), first[3]);
    }
  }
}

// The screen record of a count: heading by mode, locus progress every s-th local locus (SNP data,
// s a tenth of the slice here), individual progress every 100th counted individual (other data,
// only from 100 individuals on), and the log-frequency progress of a first computation.
TEST(Initialp, ScreenRecord) {
  const std::string trail(18, ' ');
  std::string snp_loci = "  Counting alleles at Locus:\n";
  for (int l = 8; l <= 44; l += 4) snp_loci += "\r  " + std::to_string(l);
  snp_loci += "\r  Done on all loci, 1 to 50" + trail + "\n";
  const std::string populations = "  Computing Log(allele fre.) of population:\n\r  1\r  2\r  3"
                                  "\r  Done on populations, 1 to 3" + trail + "\n";
  const std::string individuals = "  Counting alleles at Individual:\n\r  100\r  200"
                                  "\r  Done on all individuals, 1 to 250" + trail + "\n";
  struct Case {
    const char* name;
    Dataset d;
    int32_t mkl1, mkl2, mode;
    std::string want;
  };
  const Case cases[] = {
      {"snp first", freqtest::random_snp(150, 50, 0.1, 3), 5, 44, 1,
       "Computing initial allele frequencies\n" + snp_loci + populations},
      {"snp again", freqtest::random_snp(150, 50, 0.1, 3), 5, 44, 2,
       "Re-computing allele frequencies\n" + snp_loci},
      {"general first", freqtest::random_general(250, 12, 5, 4), 1, 12, 1,
       "Computing initial allele frequencies\n" + individuals + populations},
      {"general for admixture", freqtest::random_general(250, 12, 5, 4), 1, 12, 0,
       "Re-computing allele frequencies\n" + individuals},
      {"fewer than 100 individuals", freqtest::random_general(99, 12, 5, 4), 1, 12, 2,
       "Re-computing allele frequencies\n"},
  };
  const bool was_zero = layout.thd0q;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options.FrePrior = 1;
    layout.ompthd = 1;
    freqtest::install(c.d, c.mkl1, c.mkl2);
    freqtest::setup_run(3, 0);
    freqtest::random_partition(3, 9);
    layout.thd0q = true;
    ::testing::internal::CaptureStdout();
    initialp(c.mode);
    const std::string out = ::testing::internal::GetCapturedStdout();
    layout.thd0q = was_zero;
    EXPECT_EQ(out, c.want);
  }
}

// Log frequencies: counts 3 and 5 under the prior 1/2 give ln(3.5/9) and ln(5.5/9); an empty
// cluster gives ln(prior/(p1+p2)) at two alleles and ln(prior) at three or more; both layouts
// hold the same numbers; updatefre(k) writes cluster k only.
TEST(Updatefre, WorkedValuesInBothLayouts) {
  // Locus 1: two alleles; locus 2: three alleles. Cluster 1 holds individuals 1..4.
  Dataset d;
  d.snp = false;
  d.n = 6;
  d.loci = 2;
  d.numallele = {2, 3};
  // Individuals 1..4: locus 1 (1,1) (1,2) (2,2) (2,2): allele 1 x3, allele 2 x5; locus 2 (1,1)
  // (1,2) (0,0) (0,3): copies 3, 1, 1.
  d.pair = {{1, 1}, {1, 1}, {1, 2}, {1, 2}, {2, 2}, {0, 0}, {2, 2}, {0, 3}, {1, 2}, {2, 2}, {0, 0}, {1, 3}};
  for (int32_t layout_flag : {0, 1, -1}) {
    options.FrePrior = 1;
    freqtest::install(d, 1, 2);
    freqtest::setup_run(3, layout_flag);
    for (int32_t i = 1; i <= 6; ++i) partition.ClusterID(i) = i <= 4 ? 1 : 2;
    initialp(1);
    ASSERT_EQ(clusters.allelecnt(1, 1), 3);
    ASSERT_EQ(clusters.allelecnt(2, 1), 5);
    EXPECT_FLOAT_EQ(freqtest::allele_p(1, 1), std::log(3.5f / 9.0f));
    EXPECT_FLOAT_EQ(freqtest::allele_p(1, 2), std::log(5.5f / 9.0f));
    // Empty cluster 3.
    EXPECT_FLOAT_EQ(freqtest::allele_p(3, 1), std::log(0.5f));
    for (int a = 3; a <= 5; ++a) EXPECT_FLOAT_EQ(freqtest::allele_p(3, a), std::log(1.0f / 3.0f));
    // Three alleles in cluster 1: copies (1, 3, 1) + prior 1/3 over 5 known copies + 1.
    const int32_t g = clusters.numgene3(1, 1);
    ASSERT_EQ(g, 6);
    EXPECT_FLOAT_EQ(freqtest::allele_p(1, 3), std::log((3.0f + 1.0f / 3.0f) / 6.0f));
    EXPECT_FLOAT_EQ(freqtest::allele_p(1, 4), std::log((1.0f + 1.0f / 3.0f) / 6.0f));

    const auto before = clusters.AlleleP.vec();
    clusters.allelecnt(1, 2) += 4;
    updatefre(2);
    for (int64_t a = 1; a <= genotypes.nallallele; ++a) {
      EXPECT_EQ(freqtest::allele_p(1, a), before[static_cast<size_t>(clusters.AlleleP.offset(
                                             layout_flag >= 1 ? 1 : a, layout_flag >= 1 ? a : 1))]);
      EXPECT_EQ(freqtest::allele_p(3, a), before[static_cast<size_t>(clusters.AlleleP.offset(
                                             layout_flag >= 1 ? 3 : a, layout_flag >= 1 ? a : 3))]);
    }
  }
}

// Thread counts and layouts: identical log frequencies, also with fewer loci than threads.
TEST(Updatefre, SameResultForThreadCountsAndLayouts) {
  for (bool snp : {true, false}) {
    for (int32_t loci : {3, 37}) {
      const Dataset d = snp ? freqtest::random_snp(60, loci, 0.1, 21) : freqtest::random_general(60, loci, 6, 22);
      std::vector<float> reference;
      for (int threads : {1, 2, 4}) {
        par_set_threads(threads);
        layout.ompthd = threads;
        for (int32_t flag : {0, 1}) {
          freqtest::install(d, 1, loci);
          freqtest::setup_run(3, flag);
          freqtest::random_partition(3, 5);
          initialp(1);
          std::vector<float> allele_fastest;
          for (int32_t k = 1; k <= 3; ++k)
            for (int64_t a = 1; a <= genotypes.nallallele; ++a) allele_fastest.push_back(freqtest::allele_p(k, a));
          if (reference.empty()) reference = allele_fastest;
          EXPECT_EQ(allele_fastest, reference) << "threads " << threads << " layout " << flag;
        }
      }
      par_set_threads(1);
      layout.ompthd = 1;
    }
  }
}

}  // namespace
}  // namespace grelvantor
