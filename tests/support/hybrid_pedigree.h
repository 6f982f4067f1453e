// Two populations and their crosses within two generations, for tests of the hybrid classes.
//
// At every SNP an ancestral frequency p of allele 1 is drawn in 0.1..0.9 and each population's
// frequency from the Balding-Nichols model, Beta(p (1 - F) / F, (1 - p) (1 - F) / F) with
// F = fst, kept inside 0.001..0.999. Individuals come from pedigrees over unlinked loci: a pure
// individual of population X draws both copies from X; an F1 takes one copy from each
// population; an F2 takes one copy from each of two F1 parents (each parent passing one of its
// own two copies at random); a backcross to X takes one copy from X and one from an F1 parent.
// Every genotype is missing with the given probability. The draws come from SplitMix64, so a
// spec gives the same sample everywhere.
//
// Individuals are in the order pure 1, pure 2, F1, F2, backcross to 1, backcross to 2. The
// sample's `population` is 1 or 2 for the pure individuals and for the backcrosses (the
// population backcrossed to), and 1 for F1s and F2s.
#pragma once

#include <cstdint>
#include <vector>

#include "support/sim_sample.h"

namespace grelvantor::testing {

enum class Pedigree : uint8_t { kPure1, kPure2, kF1, kF2, kBackcross1, kBackcross2 };

struct PedigreeSpec {
  int32_t numloci = 1000;
  double fst = 0.3;
  int32_t pure_per_population = 200;
  int32_t per_hybrid_kind = 20;
  double missing = 0.0;
  uint64_t seed = 1;
};

struct PedigreeSample {
  SimSample sample;
  std::vector<Pedigree> pedigree;  // [i - 1]
  std::vector<double> freq1;       // [(l - 1) * 2 + (k - 1)]: frequency of allele 1 in population k
  double frequency(int64_t l, int64_t k) const {
    return freq1[static_cast<size_t>((l - 1) * 2 + (k - 1))];
  }
};

PedigreeSample simulate_hybrid_pedigrees(const PedigreeSpec& spec);

}  // namespace grelvantor::testing
