// AdmixtureResult: the admixture proportions of every individual, the cluster allele frequencies
// of the admixture estimate, its per-iteration logs and tolerances, and the pairwise Fst between
// clusters. Owned by the admixture estimate, re-created for every run.
#pragma once

#include <array>
#include <cstdint>

#include "common/array.h"

namespace grelvantor {

struct AdmixtureResult {
  Array2<float> indivq;        // (1:K, 1:N) admixture proportions
  Array2<double> allelefre;    // cluster allele frequencies (cluster-first during the estimate)
  Array2<float> popq;          // per-iteration logs
  Array2<float> popfst;
  Array2<float> popadm;
  std::array<double, 200> Tol{};  // Tol(0:199)
  int32_t iterations = 0;      // final iteration count
  double tolerance = 0.0;      // final tolerance
  Array2<float> fstpop;        // (1:K, 1:K) pairwise Fst between clusters
};

extern AdmixtureResult admixture;

}  // namespace grelvantor
