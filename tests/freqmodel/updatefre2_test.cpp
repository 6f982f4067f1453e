// The frequency restore's worked cases: cache order, clusters missing from the cache, and the
// log-table recompute of two clusters.
#include <gtest/gtest.h>

#include <cmath>

#include "common/parallel.h"
#include "freqmodel/fixture.h"
#include "freqmodel/freqmodel.h"
#include "freqmodel/search_model.h"

namespace grelvantor {
namespace {

// Eight clusters over a small SNP data set, with a cache of `listed` clusters whose slot s holds
// 100 s + a / 1000 for allele a (recognisable, and never a log frequency).
void start_with_cache(int32_t nprowcol, const std::vector<int32_t>& listed, int32_t logfreyes) {
  options.FrePrior = 1;
  freqtest::install(freqtest::random_snp(20, 9, 0.0, 4), 1, 9);
  freqtest::setup_run(8, nprowcol);
  clusters.AlleleP.fill(-5.0f);
  const auto c = static_cast<int32_t>(listed.size());
  clusters.logfre.resize(1, genotypes.nallallele, 1, c);
  clusters.logfrenum = c;
  clusters.logfreyes = logfreyes;
  for (int32_t s = 1; s <= c; ++s) {
    clusters.logfreid[static_cast<size_t>(s)] = listed[static_cast<size_t>(s - 1)];
    for (int64_t a = 1; a <= genotypes.nallallele; ++a) clusters.logfre(a, s) = 100.0 * s + a / 1000.0;
  }
}

float slot_value(int32_t s, int64_t a) { return static_cast<float>(100.0 * s + a / 1000.0); }

TEST(Updatefre2, CopiesTheCacheInEitherOrder) {
  for (int threads : {1, 2, 3}) {
    par_set_threads(threads);
    layout.ompthd = threads;
    for (int32_t flag : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "threads " << threads << " layout " << flag);
      start_with_cache(flag, {3, 7}, 1);
      const int32_t kdx[] = {7, 3};
      updatefre2(2, kdx);
      for (int64_t a = 1; a <= genotypes.nallallele; ++a) {
        EXPECT_EQ(freqtest::allele_p(3, a), slot_value(1, a));
        EXPECT_EQ(freqtest::allele_p(7, a), slot_value(2, a));
        EXPECT_EQ(freqtest::allele_p(5, a), -5.0f);
      }
      start_with_cache(flag, {2, 4, 6}, 1);
      const int32_t three[] = {2, 4, 6};
      updatefre2(3, three);
      for (int64_t a = 1; a <= genotypes.nallallele; ++a)
        for (int32_t s = 1; s <= 3; ++s) EXPECT_EQ(freqtest::allele_p(2 * s, a), slot_value(s, a));
    }
  }
  par_set_threads(1);
  layout.ompthd = 1;
}

// A cache of three (an empty cluster evaluated beside the move's two) serves both clusters of the
// move from their slots and leaves the empty cluster alone; a listed cluster missing from the
// cache keeps its entries.
TEST(Updatefre2, ClustersOutsideTheCache) {
  for (int32_t flag : {0, 1}) {
    start_with_cache(flag, {2, 5, 8}, 1);
    const int32_t kdx[] = {8, 2};
    updatefre2(2, kdx);
    for (int64_t a = 1; a <= genotypes.nallallele; ++a) {
      EXPECT_EQ(freqtest::allele_p(2, a), slot_value(1, a));
      EXPECT_EQ(freqtest::allele_p(8, a), slot_value(3, a));
      EXPECT_EQ(freqtest::allele_p(5, a), -5.0f);
    }
    start_with_cache(flag, {1, 2}, 1);
    const int32_t other[] = {2, 4};
    updatefre2(2, other);
    for (int64_t a = 1; a <= genotypes.nallallele; ++a) {
      EXPECT_EQ(freqtest::allele_p(2, a), slot_value(2, a));
      EXPECT_EQ(freqtest::allele_p(4, a), -5.0f);
      EXPECT_EQ(freqtest::allele_p(1, a), -5.0f);
    }
  }
}

// The recompute: a cluster with 4 and 6 copies of a SNP's alleles gets ln(4.5/11) and ln(6.5/11),
// one with no copies ln(1/2) for both; the same from allelecnt for biallelic general data; the
// log tables are extended when they fall short.
TEST(Updatefre2, RecomputeThroughTheLogTables) {
  for (bool snp : {true, false}) {
    for (int threads : {1, 2, 4}) {
      par_set_threads(threads);
      layout.ompthd = threads;
      for (int32_t flag : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "snp " << snp << " threads " << threads << " layout " << flag);
        options.FrePrior = 1;
        freqtest::install(snp ? freqtest::random_snp(12, 5, 0.0, 6) : freqtest::random_general(12, 5, 2, 6, 2), 1, 5);
        freqtest::setup_run(4, flag);
        for (int32_t i = 1; i <= 12; ++i) partition.ClusterID(i) = 1 + (i - 1) % 4;
        initialp(0);
        partition.clustersize(2) = 5;
        partition.clustersize(4) = 5;
        for (int64_t a = 1; a <= 10; ++a) {
          clusters.allelecnt(a, 2) = a % 2 == 1 ? 4 : 6;
          clusters.allelecnt(a, 4) = a <= 2 ? 0 : 5;
        }
        clusters.logfrenum = 2;
        clusters.logfreid[1] = 2;
        clusters.logfreid[2] = 4;
        clusters.logfreyes = 0;
        const int32_t kdx[] = {4, 2};
        updatefre2(2, kdx);
        EXPECT_GE(snp ? clusters.logn4.hi() : clusters.logn1.hi(), snp ? 10 : 20);
        for (int64_t a = 1; a <= 10; ++a) {
          EXPECT_FLOAT_EQ(freqtest::allele_p(2, a), static_cast<float>(std::log((a % 2 == 1 ? 4.5 : 6.5) / 11.0)));
          EXPECT_FLOAT_EQ(freqtest::allele_p(4, a), static_cast<float>(std::log(a <= 2 ? 0.5 : 5.5 / 11.0)));
          EXPECT_EQ(freqtest::allele_p(1, a), -99.0f);  // not listed: untouched
        }
      }
    }
  }
  par_set_threads(1);
  layout.ompthd = 1;
}

}  // namespace
}  // namespace grelvantor

namespace grelvantor {
namespace {

// Three clusters of a move and an empty one make four evaluated clusters, after which the
// likelihood keeps an earlier cache: the restore then computes the clusters from their counts
// instead of copying stale values; with fewer than four the cache is used.
TEST(Updatefre2, CacheOfAnEarlierEvaluationIsNotCopied) {
  for (int32_t flag : {0, 1}) {
    start_with_cache(flag, {1, 2, 3}, 1);
    for (int32_t i = 1; i <= 20; ++i) partition.ClusterID(i) = 1 + (i - 1) % 3;
    initialp(0);  // clusters 4..8 empty
    const int32_t kdx[] = {3, 1, 2};
    updatefre2(3, kdx);
    std::vector<float> restored;
    for (int32_t k = 1; k <= 3; ++k)
      for (int64_t a = 1; a <= genotypes.nallallele; ++a) restored.push_back(freqtest::allele_p(k, a));
    for (int32_t k = 1; k <= 3; ++k) updatefre(k);
    size_t at = 0;
    for (int32_t k = 1; k <= 3; ++k)
      for (int64_t a = 1; a <= genotypes.nallallele; ++a) EXPECT_EQ(restored[at++], freqtest::allele_p(k, a));

    // Every cluster holds members: the same call copies the cache.
    for (int32_t i = 1; i <= 20; ++i) partition.ClusterID(i) = 1 + (i - 1) % 8;
    initialp(0);
    updatefre2(3, kdx);
    for (int32_t s = 1; s <= 3; ++s)
      for (int64_t a = 1; a <= genotypes.nallallele; ++a) EXPECT_EQ(freqtest::allele_p(s, a), slot_value(s, a));
  }
}

// A cache marked as holding nothing valid is never copied: clusters listed in it but not matched
// in either order are computed from their counts.
TEST(Updatefre2, InvalidCacheIsNotCopiedWhenTheListDoesNotMatch) {
  for (int32_t flag : {0, 1}) {
    start_with_cache(flag, {2, 5}, 0);
    for (int32_t i = 1; i <= 20; ++i) partition.ClusterID(i) = 1 + (i - 1) % 8;
    initialp(0);
    const int32_t kdx[] = {5, 2, 5};
    updatefre2(3, kdx);
    std::vector<float> restored;
    for (int32_t k : {2, 5})
      for (int64_t a = 1; a <= genotypes.nallallele; ++a) restored.push_back(freqtest::allele_p(k, a));
    for (int32_t k : {2, 5}) updatefre(k);
    size_t at = 0;
    for (int32_t k : {2, 5})
      for (int64_t a = 1; a <= genotypes.nallallele; ++a) EXPECT_EQ(restored[at++], freqtest::allele_p(k, a));
  }
}

}  // namespace
}  // namespace grelvantor
