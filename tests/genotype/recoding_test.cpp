// Compaction of monomorphic SNPs, final allele counts and the allele statistics of one process.
#include <gtest/gtest.h>

#include <vector>

#include "genotype/packed.h"
#include "reader_fixture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

// A slice mkl1..mkl1+n-1 with these reader states; individual i holds code
// 1 + (locus + i) % 3 at each locus, so every slot's origin can be read back.
void make_slice(int32_t mkl1, const std::vector<int>& states, int32_t N = 5) {
  genotypes = GenotypeStore{};
  options = RunOptions{};
  options.AllSNP = 1;
  options.numindiv = N;
  const int64_t n = static_cast<int64_t>(states.size());
  layout.mkl1 = mkl1;
  layout.mkl2 = static_cast<int32_t>(mkl1 + n - 1);
  layout.mkl3 = 0;
  genotypes.numallele.resize(mkl1, layout.mkl2);
  for (int64_t k = 0; k < n; ++k) genotypes.numallele(mkl1 + k) = static_cast<int8_t>(states[static_cast<size_t>(k)]);
  genotypes.IndivGtype2.resize(0, packed::last_word_index(n), 1, N);
  for (int64_t i = 1; i <= N; ++i) {
    for (int64_t k = 0; k < n; ++k) {
      packed::put_code(genotypes.IndivGtype2.column(i), k, static_cast<int>(1 + (mkl1 + k + i) % 3));
    }
  }
}

struct CompactionCase {
  int32_t mkl1;
  std::vector<int> states;
  int32_t mkl2_after;
  std::vector<int> numallele_after;
  std::vector<int> snploc_after;
};

TEST(Compaction, CasesIncludingTheWorkedExample) {
  const std::vector<CompactionCase> cases = {
      // The worked example: loci 1..6 with states 1, 2, 1, 2, 2, 1.
      {1, {1, 2, 1, 2, 2, 1}, 3, {2, 2, 2, 1, 1, 1}, {5, 2, 4, 3, 1, 6}},
      // No monomorphic SNP: nothing moves.
      {4, {2, 2, 2}, 6, {2, 2, 2}, {4, 5, 6}},
      // No polymorphic SNP: all 1, nothing moves, and the slice is left empty.
      {1, {1, 0, 1}, 0, {1, 1, 1}, {1, 2, 3}},
      {7, {0}, 6, {1}, {7}},
      // Monomorphic SNPs all at the end: nothing moves.
      {10, {2, 2, 1, 0}, 11, {2, 2, 1, 1}, {10, 11, 12, 13}},
      // An all-missing locus (state 0) counts as monomorphic; slots across a word boundary.
      {1, {0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2}, 17,
       {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1},
       {19, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 1}},
  };
  for (const CompactionCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "first state " << c.states[0] << ", " << c.states.size() << " loci");
    make_slice(c.mkl1, c.states);
    reader::compact_monomorphic_snps();
    const int32_t mkl3 = static_cast<int32_t>(c.mkl1 + c.states.size() - 1);
    EXPECT_EQ(layout.mkl3, mkl3);
    EXPECT_EQ(layout.mkl2, c.mkl2_after);
    for (int32_t l = c.mkl1; l <= mkl3; ++l) {
      const size_t k = static_cast<size_t>(l - c.mkl1);
      EXPECT_EQ(genotypes.numallele(l), c.numallele_after[k]) << "slot " << l;
      EXPECT_EQ(genotypes.snploc(l), c.snploc_after[k]) << "slot " << l;
      EXPECT_EQ(genotypes.numallele2(l), c.states[k]) << "locus " << l;
    }
    // Every kept slot holds the genotypes of the locus snploc names.
    for (int32_t slot = c.mkl1; slot <= layout.mkl2; ++slot) {
      const int32_t locus = genotypes.snploc(slot);
      for (int64_t i = 1; i <= options.numindiv; ++i) {
        EXPECT_EQ(packed::code_in(genotypes.IndivGtype2.column(i), slot - c.mkl1), 1 + (locus + i) % 3);
      }
    }
  }
}

TEST(Compaction, GeneralAllelesOnlyCopyTheCounts) {
  make_slice(1, {1, 5, 1});
  options.AllSNP = 0;
  reader::compact_monomorphic_snps();
  EXPECT_EQ(layout.mkl2, 3);
  EXPECT_EQ(layout.mkl3, 3);
  EXPECT_FALSE(genotypes.snploc.allocated());
  EXPECT_EQ(genotypes.numallele2(2), 5);
}

TEST(AlleleCounts, FoldingAndSnpStates) {
  // General alleles: 130 names give 127 alleles and a folded locus.
  genotypes = GenotypeStore{};
  layout.mkl1 = 3;
  layout.mkl2 = 5;
  genotypes.numallele.resize(3, 5);
  genotypes.numallele3.resize(3, 5);
  genotypes.numallele3(3) = 4;
  genotypes.numallele3(4) = 130;
  genotypes.numallele3(5) = 127;
  reader::fold_allele_counts();
  EXPECT_EQ(genotypes.numallele(3), 4);
  EXPECT_EQ(genotypes.numallele(4), 127);
  EXPECT_EQ(genotypes.numallele(5), 127);
  EXPECT_EQ(genotypes.nlocus128, 1);
  EXPECT_EQ(genotypes.locus128, std::vector<int32_t>{4});

  // Layout 1 states 0, -1, -2 become one allele; layouts 1-5 name the alleles "1" and "2".
  options = RunOptions{};
  options.DataForm = 1;
  layout.mkl1 = 1;
  layout.mkl2 = 4;
  genotypes.numallele.resize(1, 4);
  const int states[4] = {0, -1, -2, 2};
  for (int l = 1; l <= 4; ++l) genotypes.numallele(l) = static_cast<int8_t>(states[l - 1]);
  reader::finish_snp_allele_counts();
  EXPECT_EQ(genotypes.numallele(1), 1);
  EXPECT_EQ(genotypes.numallele(2), 1);
  EXPECT_EQ(genotypes.numallele(3), 1);
  EXPECT_EQ(genotypes.numallele(4), 2);
  EXPECT_EQ(genotypes.rawsnpid(1)[0], '1');
  EXPECT_EQ(genotypes.rawsnpid(2)[0], '2');
}

TEST(AlleleStatistics, OneProcessCountsItsLociUpToMkl3) {
  if (par_size() != 1) GTEST_SKIP();
  make_slice(1, {1, 2, 1, 2, 2, 1});
  layout.numthreads = 1;
  reader::compact_monomorphic_snps();
  const auto stats = reader::gather_allele_statistics();
  EXPECT_EQ(stats[0], 1);
  EXPECT_EQ(stats[1], 2);
  EXPECT_EQ(stats[2], 9);
  EXPECT_EQ(stats[3], 3);
}

}  // namespace
}  // namespace grelvantor
