// The estimate's SNP kernels against straightforward per-locus computations, on random codes with
// missing genotypes and slices that start and end inside a word.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "admixture/admixture_internal.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {
namespace {

struct SnpSlice {
  int32_t mkl1, mkl2;
  double missing;  // share of missing codes
};

// Individual 1's codes at the loci mkl1..mkl2 packed 16 to a word from mkl1 on.
std::vector<int8_t> set_snp_codes(const SnpSlice& s, std::mt19937& rng) {
  options.AllSNP = 1;
  options.numindiv = 1;
  layout.mkl1 = s.mkl1;
  layout.mkl2 = s.mkl2;
  GenotypeStore& g = genotypes;
  g.maxnumallele = 2;
  g.snpgtype.resize(1, 2, 0, 3);
  const int8_t pairs[4][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}};
  for (int c = 0; c <= 3; ++c) {
    g.snpgtype(1, c) = pairs[c][0];
    g.snpgtype(2, c) = pairs[c][1];
  }
  const int32_t n = s.mkl2 - s.mkl1 + 1;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<int8_t> codes(static_cast<size_t>(n));
  g.indivgtype1.resize(1, 1, 0, (n + 15) / 16);
  for (int32_t at = 0; at < n; ++at) {
    const int8_t code = u(rng) < s.missing ? 0 : static_cast<int8_t>(1 + rng() % 3);
    codes[static_cast<size_t>(at)] = code;
    uint32_t w = static_cast<uint32_t>(g.indivgtype1(1, at / 16));
    w |= static_cast<uint32_t>(code) << (2 * (at % 16));
    g.indivgtype1(1, at / 16) = static_cast<int32_t>(w);
  }
  moves.snp1.resize(s.mkl1, s.mkl2);
  admixvar.il.resize(s.mkl1, s.mkl2);
  admixvar.locusloc.resize(s.mkl1, s.mkl2);
  admixvar.locus.resize(s.mkl1, s.mkl2);
  return codes;
}

TEST(SnpKernels, WordwiseClassesEqualTheLocusByLocusRules) {
  std::mt19937 rng(20261214);
  const SnpSlice slices[] = {{1, 1, 0.0},      {1, 16, 0.5},   {1, 17, 0.1},   {5, 40, 0.0},
                             {17, 300, 0.2},   {3, 1000, 1.0}, {2, 999, 0.05}, {100, 131, 0.3}};
  for (const SnpSlice& s : slices) {
    const std::vector<int8_t> codes = set_snp_codes(s, rng);
    classify_genotypes(1);
    const AdmixVar& v = admixvar;
    // The classes, columns and lists as the per-locus rules give them.
    std::vector<int32_t> homs, hets;
    int32_t n = 0;
    for (int32_t l = s.mkl1; l <= s.mkl2; ++l) {
      const int8_t code = codes[static_cast<size_t>(l - s.mkl1)];
      const int8_t cls = code == 0 ? 0 : code == 3 ? 3 : 2;
      ASSERT_EQ(moves.snp1(l), code) << l;
      ASSERT_EQ(v.il(l), cls) << l;
      ASSERT_EQ(v.locusloc(l), n) << l;
      if (cls == 0) continue;
      ++n;
      (cls == 2 ? homs : hets).push_back(l);
    }
    EXPECT_EQ(v.ncols, n);
    EXPECT_EQ(v.NL23, (std::array<int32_t, 2>{static_cast<int32_t>(homs.size()),
                                              static_cast<int32_t>(hets.size())}));
    std::vector<int32_t> listed = homs;
    listed.insert(listed.end(), hets.begin(), hets.end());
    for (size_t r = 0; r < listed.size(); ++r) {
      ASSERT_EQ(v.locus(s.mkl1 + static_cast<int32_t>(r)), listed[r]) << r;
    }
    EXPECT_EQ(v.fixedcol, s.mkl2 - s.mkl1 == v.locusloc(s.mkl2));
    EXPECT_EQ(v.lasthom, static_cast<int32_t>(homs.size()) - 1);
  }
}

}  // namespace
}  // namespace grelvantor
