// The check value of the genotypes over 1, 2 and 3 processes and 2 threads: each process holds
// only its slice of a common sample, and every process count must give the one value stored here
// (what a single process gives for the whole sample). Any other genotypes change it.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/parallel.h"
#include "genotype/genotype.h"
#include "genotype/sample_fixture.h"

namespace grelvantor {
namespace {

using testing::Pair;
using testing::Sample;

std::string check_value_of(const Sample& s) {
  testing::reset_records();
  const auto slice = testing::even_slice(s.L(), par_rank(), par_size());
  const auto first = testing::even_slice(s.L(), 0, par_size());
  testing::load_slice(s, slice[0], slice[1], first[1] - first[0] + 1);
  par_set_threads(2);
  const std::string value = genotype_check_value();
  par_set_threads(1);
  testing::reset_records();
  return value;
}

TEST(GenotypeCheckValue, OneValueForEveryProcessLayoutAndAnotherForOtherGenotypes) {
  struct Case {
    bool snp;
    const char* value;
  };
  for (const Case& c : {Case{true, "00000012c7e1525e000000158f85faa7"}, Case{false, "00000012bf25db7500000010a1655075"}}) {
    SCOPED_TRACE(c.snp ? "SNP words" : "allele pairs");
    const Sample s = testing::simulate(c.snp, 13, 37, 5, 91u);
    EXPECT_EQ(check_value_of(s), c.value);

    Sample changed = s;  // one genotype of the last individual at the last locus
    Pair& p = changed.pairs.back().back();
    p = p == Pair{1, 1} ? Pair{2, 2} : Pair{1, 1};
    EXPECT_NE(check_value_of(changed), c.value);

    Sample swapped = s;  // the same genotypes in another order of individuals
    for (auto& locus : swapped.pairs) std::swap(locus[0], locus[12]);
    ASSERT_NE(swapped.pairs, s.pairs);
    EXPECT_NE(check_value_of(swapped), c.value);
  }
}

}  // namespace
}  // namespace grelvantor
