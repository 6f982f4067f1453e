/*
 * Builds a two-population sample of pure individuals and their hybrids. It returns genotype codes
 * together with each individual's pedigree and the drawn population frequencies. Pedigrees, labels
 * and populations are laid out first. Then one Generator seeded from the spec walks the loci,
 * drawing both population frequencies of a locus before the genotypes of every individual at it,
 * so the sample depends only on the spec.
 */
#include "support/hybrid_pedigree.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "support/draws.h"

namespace grelvantor::testing {

PedigreeSample simulate_hybrid_pedigrees(const PedigreeSpec& spec) {
  PedigreeSample out;
  SimSample& s = out.sample;
  const int32_t L = spec.numloci;
  const int32_t pure = spec.pure_per_population, hybrids = spec.per_hybrid_kind;
  // With the defaults, 200 + 200 pure individuals and 4 × 20 hybrids give numindiv 480.
  for (int32_t k = 0; k < pure; ++k) out.pedigree.push_back(Pedigree::kPure1);
  for (int32_t k = 0; k < pure; ++k) out.pedigree.push_back(Pedigree::kPure2);
  for (Pedigree kind : {Pedigree::kF1, Pedigree::kF2, Pedigree::kBackcross1, Pedigree::kBackcross2}) {
    for (int32_t k = 0; k < hybrids; ++k) out.pedigree.push_back(kind);
  }
  s.numindiv = static_cast<int32_t>(out.pedigree.size());
  s.numloci = L;
  s.numpops = 2;
  s.codes.assign(static_cast<size_t>(s.numindiv) * static_cast<size_t>(L), 0);
  for (int32_t i = 1; i <= s.numindiv; ++i) {
    s.labels.push_back("Ind" + std::to_string(i));
    const Pedigree p = out.pedigree[static_cast<size_t>(i - 1)];
    s.population.push_back(p == Pedigree::kPure2 || p == Pedigree::kBackcross2 ? 2 : 1);
  }
  Generator gen{spec.seed};
  out.freq1.resize(static_cast<size_t>(2) * L);
  const double F = spec.fst;
  for (int32_t l = 1; l <= L; ++l) {
    const double p = 0.1 + 0.8 * gen.uniform();
    double f[2];
    for (int k = 0; k < 2; ++k) {
      // For example p = 0.5 and F = 0.3 give Beta(1.1667, 1.1667), whose mean stays at p.
      f[k] = std::clamp(gen.beta(p * (1 - F) / F, (1 - p) * (1 - F) / F), 0.001, 0.999);
      out.freq1[static_cast<size_t>((l - 1) * 2 + k)] = f[k];
    }
    // One copy from population k (true = allele 1), and one copy passed on by an F1 parent.
    auto copy_from = [&](int k) { return gen.uniform() < f[k]; };
    // Both population copies are drawn before the coin, so each call uses three uniform draws
    // whichever copy is passed on.
    auto from_f1_parent = [&] {
      const bool a = copy_from(0), b = copy_from(1);
      return gen.uniform() < 0.5 ? a : b;
    };
    for (int32_t i = 1; i <= s.numindiv; ++i) {
      bool c1 = false, c2 = false;
      switch (out.pedigree[static_cast<size_t>(i - 1)]) {
        case Pedigree::kPure1: c1 = copy_from(0), c2 = copy_from(0); break;
        case Pedigree::kPure2: c1 = copy_from(1), c2 = copy_from(1); break;
        case Pedigree::kF1: c1 = copy_from(0), c2 = copy_from(1); break;
        case Pedigree::kF2: c1 = from_f1_parent(), c2 = from_f1_parent(); break;
        case Pedigree::kBackcross1: c1 = copy_from(0), c2 = from_f1_parent(); break;
        case Pedigree::kBackcross2: c1 = copy_from(1), c2 = from_f1_parent(); break;
      }
      const int copies = (c1 ? 1 : 0) + (c2 ? 1 : 0);
      // The missing draw is made for every genotype. Then two copies of allele 1 give code 1, one
      // copy gives 3, none gives 2, and a missing genotype gives 0.
      const int code = gen.uniform() < spec.missing ? 0 : (copies == 2 ? 1 : (copies == 1 ? 3 : 2));
      s.codes[static_cast<size_t>(i - 1) * static_cast<size_t>(L) + static_cast<size_t>(l - 1)] =
          static_cast<uint8_t>(code);
    }
  }
  return out;
}

}  // namespace grelvantor::testing
