// Genotype data input and summary: reads the genotype file in any of its six layouts into the
// genotype store (GenotypeStore, SampleInfo), and derives each individual's genotype tallies,
// inbreeding coefficient and the locus weights (InbreedingSummary).
#pragma once

#include <cstdint>
#include <string_view>

namespace grelvantor {

// Reads the genotype file (all processes, each keeping its slice of loci).
void ReadData();
// Genotype tallies, inbreeding coefficients and locus weights (all processes; all-reduces).
void ComIndInb();
// Swaps the packed SNP words between the normal (mode 2) and transposed (mode 1) layouts.
void readgtype(int32_t mode, std::string_view caller);
// Unpacks individual i's SNP codes into moves.moveindgtype; a negative i resets the cache.
void retrivesnp(int32_t i);

}  // namespace grelvantor
