// The check values of the genotypes over 1, 2 and 3 processes and 2 threads: each process holds
// only its slice of a common sample, and every process count must give the values stored here
// (what a single process gives for the whole sample). Any other genotypes change both values;
// the same genotypes with the loci in another order change the ordered value only.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "common/parallel.h"
#include "genotype/genotype.h"
#include "genotype/reader_internal.h"
#include "genotype/sample_fixture.h"

namespace grelvantor {
namespace {

using testing::Pair;
using testing::Sample;

struct Values {
  std::string ordered, unordered;
};

// compact: the slice goes through the reader's compaction of monomorphic SNPs, which moves loci
// into other slots on each process differently.
Values check_values_of(const Sample& s, bool compact = false) {
  testing::reset_records();
  const auto slice = testing::even_slice(s.L(), par_rank(), par_size());
  const auto first = testing::even_slice(s.L(), 0, par_size());
  testing::load_slice(s, slice[0], slice[1], first[1] - first[0] + 1);
  if (compact) {
    layout.ompthd = 1;
    reader::compact_monomorphic_snps();
  }
  par_set_threads(2);
  set_genotype_check_values();
  par_set_threads(1);
  Values v{genotypes.check_value, genotypes.check_value_unordered};
  testing::reset_records();
  return v;
}

// The sample with the loci in the order given, numbers from 1.
Sample reordered(const Sample& s, const std::vector<int32_t>& order) {
  Sample out = s;
  for (size_t k = 0; k < order.size(); ++k) {
    out.pairs[k] = s.pairs[static_cast<size_t>(order[k] - 1)];
    out.numallele[k] = s.numallele[static_cast<size_t>(order[k] - 1)];
  }
  return out;
}

TEST(GenotypeCheckValue, OneValueForEveryProcessLayoutAndAnotherForOtherGenotypes) {
  struct Case {
    bool snp;
    const char* ordered;
    const char* unordered;  // as earlier versions computed it
  };
  for (const Case& c : {Case{true, "2:00000012ebbadbfb000000125139aaef", "00000012c7e1525e000000158f85faa7"},
                        Case{false, "2:000000132b5aa65500000012077e55c8", "00000012bf25db7500000010a1655075"}}) {
    SCOPED_TRACE(c.snp ? "SNP words" : "allele pairs");
    const Sample s = testing::simulate(c.snp, 13, 37, 5, 91u);
    const Values v = check_values_of(s);
    EXPECT_EQ(v.ordered, c.ordered);
    EXPECT_EQ(v.unordered, c.unordered);
    EXPECT_TRUE(is_unordered_check_value_form(v.unordered));
    EXPECT_FALSE(is_unordered_check_value_form(v.ordered));

    Sample changed = s;  // one genotype of the last individual at the last locus
    Pair& p = changed.pairs.back().back();
    p = p == Pair{1, 1} ? Pair{2, 2} : Pair{1, 1};
    const Values other = check_values_of(changed);
    EXPECT_NE(other.ordered, c.ordered);
    EXPECT_NE(other.unordered, c.unordered);

    Sample swapped = s;  // the same genotypes in another order of individuals
    for (auto& locus : swapped.pairs) std::swap(locus[0], locus[12]);
    ASSERT_NE(swapped.pairs, s.pairs);
    const Values moved = check_values_of(swapped);
    EXPECT_NE(moved.ordered, c.ordered);
    EXPECT_NE(moved.unordered, c.unordered);

    // The same loci in another order: two neighbours, the first and the last, all reversed.
    std::vector<int32_t> identity(37);
    for (int32_t l = 1; l <= 37; ++l) identity[static_cast<size_t>(l - 1)] = l;
    std::vector<int32_t> neighbours = identity, ends = identity, reversed = identity;
    std::swap(neighbours[17], neighbours[18]);
    std::swap(ends.front(), ends.back());
    std::reverse(reversed.begin(), reversed.end());
    std::set<std::string> seen = {c.ordered};
    for (const auto& order : {neighbours, ends, reversed}) {
      const Values v2 = check_values_of(reordered(s, order));
      EXPECT_EQ(v2.unordered, c.unordered);
      EXPECT_TRUE(seen.insert(v2.ordered).second) << v2.ordered;
    }
  }
}

// Monomorphic SNPs at the front, inside and at the end of the data: each process's compaction
// moves other loci into other slots, and the values stay those of the whole sample. Moving a
// monomorphic SNP elsewhere moves the polymorphic loci after it, and changes the ordered value.
TEST(GenotypeCheckValue, TheCompactionOfMonomorphicSnpsChangesNoValue) {
  Sample s = testing::simulate(true, 11, 23, 2, 5u);
  for (const int32_t l : {1, 2, 9, 14, 15, 23}) {
    for (Pair& p : s.pairs[static_cast<size_t>(l - 1)]) p = Pair{2, 2};
  }
  for (size_t l = 0; l < s.pairs.size(); ++l) {
    std::set<int32_t> alleles;
    for (const Pair& p : s.pairs[l]) alleles.insert({p[0], p[1]});
    alleles.erase(0);
    s.numallele[l] = static_cast<int32_t>(alleles.size());
  }
  const Values v = check_values_of(s, true);
  const Values uncompacted = check_values_of(s, false);
  EXPECT_EQ(v.ordered, uncompacted.ordered);
  EXPECT_EQ(v.unordered, uncompacted.unordered);
  EXPECT_EQ(v.ordered, "2:00000006242bf40b0000000859679cf8");

  std::vector<int32_t> order(23);
  for (int32_t l = 1; l <= 23; ++l) order[static_cast<size_t>(l - 1)] = l;
  order.erase(order.begin() + 8);  // locus 9, monomorphic, goes to the end
  order.push_back(9);
  const Values moved = check_values_of(reordered(s, order), true);
  EXPECT_NE(moved.ordered, v.ordered);
  EXPECT_EQ(moved.unordered, v.unordered);
}

}  // namespace
}  // namespace grelvantor
