// A multi-allelic layout-0 sample for the reading tests: 70 or so individuals at 4 loci with
// population label, flag and coordinates. Locus 1: six microsatellite alleles, some missing (one
// or both); locus 2: two new names per individual (so more than 127 names, folded); locus 3:
// never typed; locus 4: one allele only. Labels north/south/-9; flag 0 for every third
// individual and for the unlabelled ones, 1 otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace grelvantor::testing {

struct MultiAllelicSample {
  std::string text;
  std::vector<std::array<std::string, 2>> locus1;  // [i-1]: the two names at locus 1
};

// Whether individual i is flagged 1 (and so receives a population index), and that index.
inline bool flagged(int32_t i) { return i % 9 != 0 && i % 3 != 0; }
inline int32_t population_of(int32_t i) { return flagged(i) ? (i % 2 ? 1 : 2) : 0; }

// Three-character names, distinct for ranks up to 999: A01, ..., B30, ...
inline std::string locus2_name(int32_t rank) {
  return {static_cast<char>('A' + rank / 100), static_cast<char>('0' + rank / 10 % 10),
          static_cast<char>('0' + rank % 10)};
}

inline MultiAllelicSample multi_allelic_sample(int32_t n) {
  const char* alleles[6] = {"152", "148", "160", "156", "164", "170"};
  MultiAllelicSample s;
  for (int32_t i = 1; i <= n; ++i) {
    std::array<std::string, 2> pair = {alleles[i % 6], alleles[(i * 5 + 1) % 6]};
    if (i % 7 == 0) pair[0] = "-9";
    if (i % 11 == 0) pair = {"-9", "-9"};
    s.locus1.push_back(pair);
    const char* pop = i % 9 == 0 ? "-9" : (i % 2 ? "north" : "south");
    const int flag = flagged(i) ? 1 : 0;
    s.text += "indiv_" + std::to_string(i) + "\t" + pop + " " + std::to_string(flag) + " " +
              std::to_string(i) + ".5 -" + std::to_string(i) + "e1  " + pair[0] + " " + pair[1] +
              " " + locus2_name(2 * i - 1) + " " + locus2_name(2 * i) + " -9 -9 999 999\r\n";
  }
  return s;
}

inline int32_t fold(int32_t rank) { return rank < 128 ? rank : (rank % 127 == 0 ? 127 : rank % 127); }

}  // namespace grelvantor::testing
