// InbreedingSummary: per-individual genotype tallies, inbreeding coefficients and their
// statistics, missing-data figures and the locus weights. Computed once by ComIndInb; identical
// on all processes except `weight`, which covers this process's loci. N = numindiv.
#pragma once

#include <array>
#include <cstdint>

#include "common/array.h"

namespace grelvantor {

struct InbreedingSummary {
  // (0:2, 1:N): loci without a complete genotype (excluded loci included), homozygous loci,
  // heterozygous loci of each individual, over the loci of all processes.
  Array2<int32_t> indgtype;
  Array1<float> indinb;               // (1:N) inbreeding coefficient F of each individual
  // indinbsd(0:6): 0 fraction with F below -(1/N)^0.85; 1 size of the lower tail of F over N;
  // 2 coefficient of variation of that tail; 3 fraction with F below half that threshold;
  // 4 mean of the smallest F values; 5 standard deviation of F; 6 always 0.
  std::array<double, 7> indinbsd{};
  float meaninb = 0.0f;               // mean F
  int32_t numnegf = 0;                // individuals whose F is not at least 0
  float highinb = 0.0f;               // fraction of individuals with F > 0.1
  float missfre = 0.0f;               // mean fraction of loci without a complete genotype
  Array1<int32_t> mislocdist;         // (0:N) loci with exactly j individuals missing
  int32_t gsamemis = 0;               // excluded loci of all processes
  int32_t anygtypemis = 0;            // 1 when a genotype lacks at some locus in use
  Array1<double> weight;              // (mkl1:mkl2) locus weights, this process's loci
  double weightmax = 0.0;             // largest raw weight of loci with 2+ alleles
  double weightdif = 0.0;             // largest minus smallest of those raw weights
  // (1:1) exists only when the partition prior is in use (Scaling > 2 and missfre > 0.5); the
  // clustering search extends it.
  Array1<float> logfac;
};

extern InbreedingSummary inbreeding;

}  // namespace grelvantor
