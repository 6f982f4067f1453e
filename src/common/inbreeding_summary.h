// InbreedingSummary: per-individual genotype tallies, inbreeding coefficients and their
// statistics, missing-data figures and the locus weights. Computed once; identical on all
// processes except `weight`, which covers this process's loci.
#pragma once

#include <array>
#include <cstdint>

#include "common/array.h"

namespace grelvantor {

struct InbreedingSummary {
  Array2<int32_t> indgtype;          // (0:2, 1:N) missing, homozygous, heterozygous loci
  Array1<float> indinb;              // (1:N) inbreeding coefficients
  std::array<float, 7> indinbsd{};   // indinbsd(0:6)
  float meaninb = 0.0f;
  int32_t numnegf = 0;
  int32_t highinb = 0;
  double missfre = 0.0;
  Array1<float> mislocdist;
  int32_t gsamemis = 0;              // number of excluded loci
  int32_t anygtypemis = 0;
  Array1<float> weight;              // (mkl1:mkl2) locus weights
  float weightmax = 0.0f;
  float weightdif = 0.0f;
  int32_t logfac = 0;                // switch of the partition prior
};

extern InbreedingSummary inbreeding;

}  // namespace grelvantor
