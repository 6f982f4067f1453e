// Run-wide workspace and derived tables: code tables, allele statistics, switched-off loci, log
// tables and derived settings.
#include <gtest/gtest.h>

#include <cmath>

#include "genotype/sample_fixture.h"
#include "run/setup.h"
#include "support/fatal_capture.h"

namespace grelvantor {
namespace {

using testing::load_slice;
using testing::make_sample;
using testing::Pair;
using testing::Sample;

// SetPara reads and fills shared globals (genotypes, moves, clusters, options, layout), so every
// test clears them before and after to keep one test's tables out of the next.
class SetParaTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_records(); }
  void TearDown() override { testing::reset_records(); }
  // One general locus per entry of numallele, individual 1 holding (1, k) so the locus has k
  // alleles, the others missing.
  static Sample loci_with_alleles(const std::vector<int32_t>& counts, int32_t N = 3) {
    std::vector<std::vector<Pair>> loci;
    for (int32_t k : counts) {
      std::vector<Pair> locus(static_cast<size_t>(N), Pair{0, 0});
      locus[0] = {1, k};
      loci.push_back(locus);
    }
    return make_sample(false, loci);
  }
};

// Value 0 marks a missing allele; with two alleles the six unordered pairs over 0..2 take codes
// from -128 upward in the order listed, ending at -123.
TEST_F(SetParaTest, CodeTableForTwoAllelesFollowsTheDocumentedOrder) {
  Sample s = make_sample(false, {{{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}}});
  load_slice(s, 1, 1, 1);
  SetPara();
  const GenotypeStore& g = genotypes;
  const int32_t expected_pairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  ASSERT_EQ(g.gtypeidx.lo2(), -128);
  ASSERT_EQ(g.gtypeidx.hi2(), -123);
  for (int code = -128; code <= -123; ++code) {
    EXPECT_EQ(g.gtypeidx(1, code), expected_pairs[code + 128][0]) << code;
    EXPECT_EQ(g.gtypeidx(2, code), expected_pairs[code + 128][1]) << code;
  }
  // Individuals were given the pairs in code order.
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(g.indivgtype3l(i, 1), -128 + i - 1);
}

TEST_F(SetParaTest, CodeTableSpansTheByteForTwentyOneAllelesAndIsAbsentAbove) {
  {
    load_slice(loci_with_alleles({21, 3}), 1, 2, 2);
    SetPara();
    const GenotypeStore& g = genotypes;
    EXPECT_EQ(g.gtypeidx.extent2(), 21 * 22 / 2 + 21 + 1);  // 253 codes
    // 253 codes counted up from -128 end at 124, and that last code is the pair (21, 21).
    EXPECT_EQ(g.gtypeidx.hi2(), 124);
    EXPECT_EQ(g.gtypeidx(1, 124), 21);
    EXPECT_EQ(g.gtypeidx(2, 124), 21);
    // Pair (1, 21): after the 22 codes with a missing allele and the 20 pairs (1, 1..20).
    EXPECT_EQ(g.indivgtype3l(1, 1), -128 + 21 + 1 + 20);
    EXPECT_EQ(g.indivgtype3l(2, 1), -128);
    // Every code decodes to the pair that encodes it.
    for (int64_t i = 1; i <= 3; ++i) {
      for (int64_t l = 1; l <= 2; ++l) {
        const int32_t code = g.indivgtype3l(i, l);
        // Decoding through gtypeidx must give back the same two alleles that indivgtype holds for
        // that individual and locus.
        EXPECT_EQ(g.gtypeidx(1, code), g.indivgtype(1, l, i));
        EXPECT_EQ(g.gtypeidx(2, code), g.indivgtype(2, l, i));
      }
    }
  }
  testing::reset_records();
  // Twenty-two alleles would need 22*23/2 + 22 + 1 = 276 codes, more than the 256 of a byte, so
  // the reformatting step is skipped and neither table is allocated, while the workspace is still
  // set up.
  load_slice(loci_with_alleles({22, 2}), 1, 2, 2);
  ::testing::internal::CaptureStdout();
  SetPara();
  const std::string screen = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(screen.find("Reformating genotype data..."), std::string::npos);
  EXPECT_NE(screen.find("Allocating workspace variables..."), std::string::npos);
  EXPECT_FALSE(genotypes.gtypeidx.allocated());
  EXPECT_FALSE(genotypes.indivgtype3l.allocated());
}

TEST_F(SetParaTest, AlleleOffsetsStatisticsAndLocusClasses) {
  // Loci with 2, 1, 4, 3 and 2 alleles.
  load_slice(loci_with_alleles({2, 1, 4, 3, 2}), 1, 5, 5);
  SetPara();
  const GenotypeStore& g = genotypes;
  // alleleloc(l) counts the alleles of loci 1..l: running sums of 2, 1, 4, 3 and 2.
  const int32_t offsets[6] = {0, 2, 3, 7, 10, 12};
  for (int l = 0; l <= 5; ++l) EXPECT_EQ(g.alleleloc(l), offsets[l]) << l;
  EXPECT_EQ(g.nallallele, 12);
  EXPECT_EQ(g.nallallelet, 12);
  EXPECT_EQ(g.maxnumallele, 4);
  EXPECT_EQ(g.minnumallele, 1);
  // 12 alleles over 5 loci give 2.4; numloci1 counts the one single-allele locus and numloci3 the
  // two loci with more than two alleles.
  EXPECT_FLOAT_EQ(g.avgna, 2.4f);
  EXPECT_EQ(g.numloci1, 1);
  EXPECT_EQ(g.numloci3, 2);
  // locus3 gives loci 3 and 4 rows 1 and 2 among the many-allele loci; every other locus gets 0.
  const int32_t rows[5] = {0, 0, 1, 2, 0};
  for (int l = 1; l <= 5; ++l) EXPECT_EQ(g.locus3(l), rows[l - 1]) << l;
  EXPECT_EQ(moves.moveallele.extent1(), 12);
  EXPECT_EQ(moves.moveallele.extent2(), 2);
  // ClusterID and the four move lists get one entry per individual, the move lists indexed from 1.
  EXPECT_EQ(partition.ClusterID.size(), 3);
  for (const Array1<int32_t>* list : {&moves.indiv, &moves.ldx, &moves.mdx, &moves.ndx}) {
    EXPECT_EQ(list->lo(), 1);
    EXPECT_EQ(list->size(), 3);
  }
}

TEST_F(SetParaTest, MonomorphicGeneralLocusIsSwitchedOff) {
  Sample s = make_sample(false, {{{1, 1}, {0, 1}, {0, 0}}, {{1, 2}, {2, 2}, {0, 0}}});
  load_slice(s, 1, 2, 2);
  SetPara();
  const GenotypeStore& g = genotypes;
  // Every seen allele of the single-allele locus becomes -1 while a missing one stays 0, and each
  // individual's byte code there falls to -128, the all-missing code.
  const int32_t after[3][2] = {{-1, -1}, {0, -1}, {0, 0}};
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(g.indivgtype(1, 1, i), after[i - 1][0]);
    EXPECT_EQ(g.indivgtype(2, 1, i), after[i - 1][1]);
    EXPECT_EQ(g.indivgtype3l(i, 1), -128);
  }
  // The polymorphic locus is untouched.
  EXPECT_EQ(g.indivgtype(2, 2, 2), 2);
  EXPECT_EQ(g.indivgtype3l(2, 2), -128 + 2 + 1 + 2);  // (2, 2) for M = 2
  // The switched-off locus still counts as a single-allele locus, and with no locus above two
  // alleles locus3 is left unallocated.
  EXPECT_EQ(g.numloci1, 1);
  EXPECT_FALSE(g.locus3.allocated());
}

TEST_F(SetParaTest, SnpDataGetNoByteCodesAndNoMultiAllelicRows) {
  Sample s = make_sample(true, {{{1, 1}, {1, 2}}, {{2, 2}, {1, 1}}});
  load_slice(s, 1, 2, 2);
  // The packed word is read before SetPara so the test can show that SetPara leaves SNP genotypes
  // as they are.
  const int32_t word = genotypes.IndivGtype2(0, 1);
  SetPara();
  EXPECT_FALSE(genotypes.gtypeidx.allocated());
  EXPECT_FALSE(genotypes.indivgtype3l.allocated());
  EXPECT_FALSE(genotypes.locus3.allocated());
  EXPECT_EQ(genotypes.numloci3, 0);
  EXPECT_EQ(genotypes.nallallele, 4);
  EXPECT_EQ(genotypes.IndivGtype2(0, 1), word);
}

TEST_F(SetParaTest, NoVariationStopsTheProgram) {
  load_slice(loci_with_alleles({1, 1}), 1, 2, 2);
  // With one allele at both loci there is no variation, and SetPara stops with this message.
  testing::expect_fatal_stop([] { SetPara(); }, "Program stops: no variation in marker data",
                             "SetPara");
  // No genotype data in memory at all: the same stop, nothing read out of range.
  testing::reset_records();
  options.numindiv = 4;
  options.NumLoci = 3;
  layout.mkl1 = 1;
  layout.mkl2 = layout.mkl3 = 3;
  testing::expect_fatal_stop([] { SetPara(); }, "Program stops: no variation in marker data",
                             "SetPara");
}

TEST_F(SetParaTest, MeanAllelesPerLocusIsNeverBelowTwo) {
  // 100 loci: 50 with 2 alleles and 50 with `other` alleles.
  struct Case {
    int32_t other;
    float avgna;
  };
  for (const Case c : {Case{1, 2.0f}, Case{5, 3.5f}}) {
    testing::reset_records();
    std::vector<int32_t> counts(50, 2);
    counts.insert(counts.end(), 50, c.other);
    load_slice(loci_with_alleles(counts), 1, 100, 100);
    SetPara();
    // nallallelet counts the actual alleles: 50*2 + 50*other, that is 150 or 350.
    EXPECT_EQ(genotypes.nallallelet, 100 + 50 * c.other);
    // The mean 150/100 = 1.5 is raised to 2.0, while 350/100 = 3.5 is kept.
    EXPECT_FLOAT_EQ(genotypes.avgna, c.avgna);
  }
}

TEST_F(SetParaTest, LogTablesConstantTableAndDerivedSettings) {
  load_slice(loci_with_alleles({2, 2}), 1, 2, 2);
  options.outfile = "dir/run1";
  SetPara();
  const ClusterAlleleModel& c = clusters;
  // The checked entries follow logn1(k) = log(k + 1), logn3(k) = (k + 1) log(2(k + 1)) and
  // logn4(k) = log(2k + 1).
  EXPECT_DOUBLE_EQ(c.logn1(0), 0.0);
  EXPECT_DOUBLE_EQ(c.logn1(1), std::log(2.0));
  EXPECT_DOUBLE_EQ(c.logn1(2), std::log(3.0));
  EXPECT_DOUBLE_EQ(c.logn2(0), 0.0);
  EXPECT_DOUBLE_EQ(c.logn2(1), 1.5 * std::log(3.0));
  EXPECT_DOUBLE_EQ(c.logn3(0), std::log(2.0));
  EXPECT_DOUBLE_EQ(c.logn3(1), 2 * std::log(4.0));
  EXPECT_DOUBLE_EQ(c.logn3(2), 3 * std::log(6.0));
  EXPECT_DOUBLE_EQ(c.logn4(0), 0.0);
  EXPECT_DOUBLE_EQ(c.logn4(1), std::log(3.0));
  EXPECT_EQ(c.logn1.lo(), 0);
  EXPECT_EQ(c.logn1.hi(), 2);
  EXPECT_EQ(c.logn2.hi(), 1);
  // upidx is filled as a copy of the constant table kUpjdx, all 32 entries.
  for (size_t j = 0; j < 32; ++j) EXPECT_EQ(moves.upidx[j], kUpjdx[j]) << j;
  // The relatedness file name is the output name plus .Relatedness1, and three individuals resolve
  // longrun to 0.
  EXPECT_EQ(options.rfile1, "dir/run1.Relatedness1");
  EXPECT_EQ(options.longrun, 0);
}

TEST_F(SetParaTest, LongRunDefaultsByTheNumberOfIndividuals) {
  struct Case {
    int32_t N, given, expected;
  };
  // A given -1 leaves the choice to SetPara, which picks 1 only above 10000 individuals; a given 0
  // or 1 is kept.
  for (const Case c : {Case{10000, -1, 0}, Case{10001, -1, 1}, Case{10001, 0, 0}, Case{5, 1, 1}}) {
    testing::reset_records();
    load_slice(loci_with_alleles({2}, c.N), 1, 1, 1);
    options.longrun = c.given;
    SetPara();
    EXPECT_EQ(options.longrun, c.expected) << c.N << " " << c.given;
  }
}

TEST_F(SetParaTest, ListsOfTheLayoutTwoReaderAreKept) {
  load_slice(loci_with_alleles({2}), 1, 1, 1);
  // Lists already sized to the three individuals keep their values through SetPara instead of
  // being refilled.
  moves.mdx.resize(1, 3, 7);
  moves.ndx.resize(1, 3, 9);
  SetPara();
  EXPECT_EQ(moves.mdx(2), 7);
  EXPECT_EQ(moves.ndx(3), 9);
}

}  // namespace
}  // namespace grelvantor
