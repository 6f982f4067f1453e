// The two relatedness estimators: their similarity and weight tables, the scaled values with the
// mends (no shared locus, individuals typed nowhere), and every stored pair against a plain
// double-precision computation for the four genotype forms, blocks of 1, 10 and 50 rows and 1, 2
// and 4 threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "relatedness/relatedness_fixture.h"
#include "relatedness/relatedness_internal.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::Encoding;
using testing::Pair;
using testing::Sample;

constexpr Pair kMiss{0, 0}, kA{1, 1}, kB{2, 2}, kAB{1, 2};

class EstimatorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    set_relatedness_word_kernels(true);
    set_relatedness_wide_kernel(true);
    testing::reset_records();
  }
  testing::TempDir dir;
};

TEST(EstimatorTables, DolvSimilarityOfCodesAndOfAllelePairs) {
  // Codes: 1, 2 homozygotes, 3 heterozygote; untyped (0) gives nothing.
  const float expected[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 0.75f}, {0, 0, 1, 0.75f}, {0, 0.75f, 0.75f, 1}};
  for (int c = 0; c < 4; ++c) {
    for (int d = 0; d < 4; ++d) EXPECT_EQ(dolv_code_similarity(c, d), expected[c][d]) << c << d;
  }
  // Two different pairs by their equal cross comparisons: none, a heterozygote pair sharing
  // one allele, a homozygote and a heterozygote sharing its allele.
  EXPECT_EQ(dolv_pair_similarity(0), 0.0f);
  EXPECT_EQ(dolv_pair_similarity(1), 0.5f);
  EXPECT_EQ(dolv_pair_similarity(2), 0.75f);
}

TEST(EstimatorTables, LynchRitlandCodeTablesAndWeights) {
  // a' = 2 and 2/3 (frequencies 0.25, 0.75).
  const float a1 = 2.0f, a2 = 0.5f / 0.75f;
  const LynchRitlandCodeTables t = lynch_ritland_code_tables(a1, a2);
  EXPECT_EQ(t.wcode[0], 0.0f);
  EXPECT_EQ(t.wcode[1], 6.0f);
  EXPECT_FLOAT_EQ(t.wcode[2], 4.0f * a2 - 2.0f);
  EXPECT_FLOAT_EQ(t.wcode[3], a1 + a2 - 2.0f);
  EXPECT_EQ(t.V2[1][2], -2.0f);
  EXPECT_EQ(t.V2[1][3], 2.0f);
  EXPECT_FLOAT_EQ(t.V2[2][3], 2.0f * a2 - 2.0f);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(t.V2[0][c], 0.0f);
    EXPECT_EQ(t.V2[c][0], 0.0f);
    for (int d = 0; d < 4; ++d) EXPECT_EQ(t.V2[c][d], t.V2[d][c]);
  }
  // The weight of a code is its X contribution with itself.
  for (int c = 1; c <= 3; ++c) EXPECT_EQ(t.V2[c][c], t.wcode[c]) << c;
  const float aprime[3] = {2.0f, 1.25f, 0.5f};
  EXPECT_EQ(lynch_ritland_weight(1, 1, aprime), 6.0f);
  EXPECT_EQ(lynch_ritland_weight(2, 3, aprime), 1.25f + 0.5f - 2.0f);
}

TEST(EstimatorValues, RoundingClampingAndTheMends) {
  // Dolv: the diagonal is 32767; a pair without a locus typed in both is 0, not 32767.
  EXPECT_EQ(dolv_value(0.0f, 0.0f, true, 32767), 32767);
  EXPECT_EQ(dolv_value(0.0f, 0.0f, false, 32767), 0);
  EXPECT_EQ(dolv_value(-3.0f, 1.0f, false, 32767), -32767);
  EXPECT_EQ(dolv_value(5.0f, 2.0f, false, 32767), 32767);
  EXPECT_EQ(dolv_value(1.0f, 4.0f, false, 32767), 8192);  // 8191.75
  EXPECT_EQ(dolv_value(-1.0f, 4.0f, false, 32767), -8192);
  // Halves away from zero: 0.5 / 32767 of the scale is 0.5.
  EXPECT_EQ(dolv_value(1.0f, 2.0f, false, 3), 2);
  EXPECT_EQ(dolv_value(-1.0f, 2.0f, false, 3), -2);
  // Lynch-Ritland: 32767 on the diagonal also for an individual typed nowhere; a pair with no
  // shared locus is 0.
  EXPECT_EQ(lynch_ritland_value(0.0f, 0.0f, 0.0f, true, 32767), 32767);
  EXPECT_EQ(lynch_ritland_value(0.0f, 0.0f, 0.0f, false, 32767), 0);
  EXPECT_EQ(lynch_ritland_value(-2.0f, 0.5f, 0.5f, false, 32767), -32767);
  EXPECT_EQ(lynch_ritland_value(5.0f / 3.0f, 6.0f + 1.0f / 12.0f, 2.0f, false, 32767), 18142);
}

// The worked example: two individuals typed at two two-allele loci, at the first with p = 0.25,
// 0.75, i homozygous for allele 1 and j heterozygous, at the second with p = 0.4, 0.6, i
// heterozygous and j homozygous for allele 2; X = 5/3, Wi = 6 + 1/12, Wj = 2, r = 485/876,
// stored 18142. Other individuals set the frequencies; a third locus at which j is untyped
// changes nothing.
Sample worked_example(bool snp) {
  return testing::make_sample(snp, {{kA, kAB, kB, kB, kB, kB},
                                    {kAB, kB, kA, kAB, kB, kMiss},
                                    {kA, kMiss, kAB, kB, kA, kAB}});
}

TEST_F(EstimatorTest, LynchRitlandWorkedExampleInEveryGenotypeForm) {
  for (Encoding e : {Encoding::snp_words, Encoding::snp_loci, Encoding::byte_codes,
                     Encoding::allele_pairs}) {
    SCOPED_TRACE(testing::encoding_name(e));
    const Sample s = worked_example(testing::is_snp(e));
    testing::load_for_relatedness(s, e, dir.path(), 2);
    const std::vector<int16_t> all = testing::estimate_all(2, 50, 1);
    EXPECT_EQ(all[1], 18142);  // pair (1, 2)
    EXPECT_EQ(all[0], 32767);
  }
}

// A sample with an individual typed nowhere (3), two individuals with no locus typed in both
// (1 and 2), and a pair of opposite homozygotes at their only shared locus (4 and 5).
Sample awkward_sample(bool snp) {
  return testing::make_sample(snp, {{kA, kMiss, kMiss, kA, kB, kAB, kB},
                                    {kMiss, kAB, kMiss, kMiss, kMiss, kA, kAB},
                                    {kMiss, kB, kMiss, kMiss, kMiss, kB, kA}});
}

TEST_F(EstimatorTest, UntypedIndividualsAndPairsWithoutASharedLocus) {
  for (Encoding e : {Encoding::snp_words, Encoding::snp_loci, Encoding::byte_codes}) {
    SCOPED_TRACE(testing::encoding_name(e));
    const Sample s = awkward_sample(testing::is_snp(e));
    const int32_t N = s.N;
    auto at = [&](int32_t i, int32_t j) { return static_cast<size_t>((i - 1) * N + j - 1); };
    for (int32_t method : {1, 2}) {
      SCOPED_TRACE("estimator " + std::to_string(method));
      testing::load_for_relatedness(s, e, dir.path(), method);
      for (int32_t rows : {1, 50}) {
        const std::vector<int16_t> all = testing::estimate_all(method, rows, 1);
        for (int32_t i = 1; i <= N; ++i) EXPECT_EQ(all[at(i, i)], 32767) << i;
        for (int32_t j = 1; j <= N; ++j) {
          if (j != 3) {
            EXPECT_EQ(all[at(std::min(3, j), std::max(3, j))], 0) << j;
          }
        }
        EXPECT_EQ(all[at(1, 2)], 0);
        EXPECT_EQ(all[at(4, 5)], -32767);
        EXPECT_EQ(all[at(1, 4)], 32767);  // identical at their only shared locus
      }
    }
  }
}

// Every pair of a simulated sample against the reference: SNP data with 5% missing genotypes
// and general data of up to 6 alleles with missing and half-missing genotypes, both estimators,
// blocks of 1, 10 and 50 rows, 1, 2 and 4 threads.
TEST_F(EstimatorTest, EveryPairWithinOneUnitOfThePlainComputation) {
  const Sample snp = testing::simulate(true, 41, 600, 2, 5u);
  const Sample general = testing::simulate(false, 41, 120, 6, 6u);
  struct Case {
    Encoding encoding;
    int32_t rows;
    int threads;
  };
  // Four threads with blocks of one row would start a thread team per row: slow on a shared
  // machine and adding nothing the other cases do not show.
  const Case cases[] = {{Encoding::snp_words, 50, 4},   {Encoding::snp_words, 10, 2},
                        {Encoding::snp_words, 1, 1},    {Encoding::snp_loci, 50, 2},
                        {Encoding::snp_loci, 10, 4},    {Encoding::snp_loci, 1, 1},
                        {Encoding::byte_codes, 50, 4},  {Encoding::byte_codes, 10, 2},
                        {Encoding::byte_codes, 1, 1},   {Encoding::allele_pairs, 50, 1},
                        {Encoding::allele_pairs, 10, 4}, {Encoding::allele_pairs, 1, 2}};
  for (int32_t method : {1, 2}) {
    const std::vector<int16_t> want_snp = testing::reference_relatedness(snp, method);
    const std::vector<int16_t> want_general = testing::reference_relatedness(general, method);
    for (const Case& c : cases) {
      const std::string what = std::string(method == 1 ? "Dolv" : "LynchRitland") + ", " +
                               testing::encoding_name(c.encoding) + ", blocks of " +
                               std::to_string(c.rows) + ", " + std::to_string(c.threads) + " threads";
      SCOPED_TRACE(what);
      const Sample& s = testing::is_snp(c.encoding) ? snp : general;
      testing::load_for_relatedness(s, c.encoding, dir.path(), method);
      const std::vector<int16_t> got = testing::estimate_all(method, c.rows, c.threads);
      testing::expect_within_one_unit(got, testing::is_snp(c.encoding) ? want_snp : want_general,
                                      s.N, what);
    }
  }
}

// The word kernels meet every tail: slices whose last plane word, last chunk and last table pass
// are partly filled, blocks whose rows split unevenly into pairs and whose columns into blocks of
// sixteen; each estimator's kernel of 64-bit words and, where the processor has 512-bit vectors,
// its wide kernel.
TEST_F(EstimatorTest, WordKernelsOverEveryTailLength) {
  for (const int32_t loci : {1, 63, 64, 65, 130, 511, 513}) {
    const Sample s = testing::simulate(true, 21, loci, 2, static_cast<uint32_t>(loci));
    for (int32_t method : {1, 2}) {
      for (const bool wide : {false, true}) {
        if (wide && !(method == 1 ? dolv_wide_kernel_available() : lynch_ritland_wide_kernel_available())) {
          continue;
        }
        const std::string what = std::to_string(loci) + " loci, estimator " + std::to_string(method) +
                                 (wide ? ", wide kernel" : "");
        SCOPED_TRACE(what);
        testing::load_for_relatedness(s, Encoding::snp_words, dir.path(), method);
        set_relatedness_wide_kernel(wide);
        const std::vector<int16_t> got = testing::estimate_all(method, 5, 1);
        testing::expect_within_one_unit(got, testing::reference_relatedness(s, method), s.N, what);
      }
    }
  }
}

}  // namespace
}  // namespace grelvantor
