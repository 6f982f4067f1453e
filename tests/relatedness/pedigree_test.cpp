// Both estimators on simulated pedigrees of 5000 unlinked SNPs: thirty families of two founders
// with two full sibs and a third founder with a half sib of them; the class means of parent and
// offspring, full sibs, half sibs and unrelated founders against their relatedness 0.5, 0.5, 0.25
// and 0. The figures are printed for the record.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "relatedness/relatedness_fixture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::Pair;

// Simulates thirty three-founder families at 5000 loci, runs each estimator over the whole sample
// in blocks of 50 rows on one thread, and averages the stored values by relationship class.
// pedigree_sample builds the genotypes locus by locus, class_means reads the matrix that
// estimate_all returns, and the test checks each class mean against its expected relatedness.
constexpr int32_t kFamilies = 30;
constexpr int32_t kLoci = 5000;
// Members of a family, in the order of the individuals.
enum Member { kFather, kMother, kMother2, kChild1, kChild2, kChild3, kMembers };

testing::Sample pedigree_sample() {
  // A fixed seed gives the same sample, and so the same printed figures, on every run.
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<Pair>> loci;
  for (int32_t l = 0; l < kLoci; ++l) {
    // Each locus gets its own frequency for allele 1, drawn between 0.1 and 0.9.
    const double p = 0.1 + 0.8 * u(rng);
    auto founder_allele = [&] { return u(rng) < p ? 1 : 2; };
    auto gamete = [&](const Pair& parent) { return u(rng) < 0.5 ? parent[0] : parent[1]; };
    // Pairs keep the smaller allele first, so gametes 2 and 1 give {1, 2}.
    auto pair_of = [](int32_t a, int32_t b) { return a <= b ? Pair{a, b} : Pair{b, a}; };
    std::vector<Pair> locus;
    for (int32_t f = 0; f < kFamilies; ++f) {
      std::array<Pair, kMembers> m;
      for (int k : {kFather, kMother, kMother2}) m[k] = pair_of(founder_allele(), founder_allele());
      m[kChild1] = pair_of(gamete(m[kFather]), gamete(m[kMother]));
      m[kChild2] = pair_of(gamete(m[kFather]), gamete(m[kMother]));
      m[kChild3] = pair_of(gamete(m[kFather]), gamete(m[kMother2]));
      // About one genotype in a hundred becomes {0, 0}, untyped; individuals are laid out family
      // by family, six per family.
      for (Pair g : m) locus.push_back(u(rng) < 0.01 ? Pair{0, 0} : g);
    }
    loci.push_back(locus);
  }
  return testing::make_sample(true, loci);
}

struct ClassMeans {
  double parent_offspring = 0, full_sibs = 0, half_sibs = 0, unrelated = 0, unrelated_sd = 0;
};

ClassMeans class_means(const std::vector<int16_t>& all, int32_t N) {
  auto r = [&](int32_t f, int a, int32_t g, int b) {
    // 1-based index of member a of family f, e.g. family 2's kChild1 is 2*6+3+1 = 16; the swap is
    // needed because only entries with j >= i are filled.
    int32_t i = f * kMembers + a + 1, j = g * kMembers + b + 1;
    if (i > j) std::swap(i, j);
    return all[static_cast<size_t>((i - 1) * N + j - 1)] / 32767.0;
  };
  ClassMeans m;
  double sq = 0;
  int32_t unrelated = 0;
  for (int32_t f = 0; f < kFamilies; ++f) {
    // Six parent-offspring pairs per family: the father with all three children, kMother with the
    // first two, kMother2 with the third.
    m.parent_offspring += (r(f, kFather, f, kChild1) + r(f, kFather, f, kChild2) + r(f, kFather, f, kChild3) +
                           r(f, kMother, f, kChild1) + r(f, kMother, f, kChild2) + r(f, kMother2, f, kChild3)) / 6;
    m.full_sibs += r(f, kChild1, f, kChild2);
    m.half_sibs += (r(f, kChild1, f, kChild3) + r(f, kChild2, f, kChild3)) / 2;
    // Starting g at f and skipping b <= a within a family counts each founder pair once: 30*3 +
    // 435*9 = 4005 pairs.
    for (int32_t g = f; g < kFamilies; ++g) {
      for (int a : {kFather, kMother, kMother2}) {
        for (int b : {kFather, kMother, kMother2}) {
          if (g == f && b <= a) continue;
          const double x = r(f, a, g, b);
          m.unrelated += x;
          sq += x * x;
          ++unrelated;
        }
      }
    }
  }
  m.parent_offspring /= kFamilies;
  m.full_sibs /= kFamilies;
  m.half_sibs /= kFamilies;
  m.unrelated /= unrelated;
  // The standard deviation comes from the mean square minus the squared mean.
  m.unrelated_sd = std::sqrt(sq / unrelated - m.unrelated * m.unrelated);
  return m;
}

TEST(PedigreeTest, ClassMeansMatchTheRelatedness) {
  testing::TempDir dir;
  const testing::Sample s = pedigree_sample();
  for (int32_t method : {1, 2}) {
    testing::load_for_relatedness(s, testing::Encoding::snp_words, dir.path(), method);
    const ClassMeans m = class_means(testing::estimate_all(method, 50, 1), s.N);
    std::printf("%-12s parent-offspring %.3f  full sibs %.3f  half sibs %.3f  unrelated %.3f (sd %.3f)\n",
                method == 1 ? "Dolv" : "LynchRitland", m.parent_offspring, m.full_sibs, m.half_sibs,
                m.unrelated, m.unrelated_sd);
    SCOPED_TRACE(method == 1 ? "Dolv" : "LynchRitland");
    EXPECT_NEAR(m.parent_offspring, 0.5, 0.05);
    EXPECT_NEAR(m.full_sibs, 0.5, 0.05);
    EXPECT_NEAR(m.half_sibs, 0.25, 0.05);
    // Unrelated founders get a tighter tolerance than the three related classes.
    EXPECT_NEAR(m.unrelated, 0.0, 0.03);
  }
  testing::reset_records();
}

}  // namespace
}  // namespace grelvantor
