// AdmixtureResult: the admixture proportions of every individual, the cluster allele data of the
// admixture estimate, its per-iteration logs and tolerances, and the pairwise Fst between
// clusters. Owned by the admixture estimate, re-created for every run; read by the reports, the
// hybrid classes and kinship.
#pragma once

#include <array>
#include <cstdint>

#include "common/array.h"

namespace grelvantor {

struct AdmixtureResult {
  Array2<float> indivq;        // (1:K, 1:N) admixture proportions, each column sums to 1
  // During the estimate (1:K, 1:nallallele), cluster first: expected allele counts plus
  // pseudo-counts; afterwards (1:nallallele, 1:K), allele first, smoothed frequencies in the
  // final labels.
  Array2<double> allelefre;
  Array2<double> numgene;      // (1:numloci3, 1:K) locus totals of allelefre, multi-allelic loci
  Array2<float> popq;          // (1:K, 1:199) mean proportion of each cluster per iteration
  Array2<float> popfst;        // (1:K, 1:199) Fst of each cluster per iteration
  Array2<float> popadm;        // (1:2, 1:199) mean and SD of the admixture index per iteration
  std::array<double, 200> Tol{};  // Tol(0:199)
  int32_t admixn = 0;          // number of the last iteration run
  double admixtol = 0.0;       // Tol(admixn)
  Array2<float> fstpop;        // (1:K, 1:K) pairwise Fst between clusters
  Array1<int32_t> clusterorder;  // (1:K) estimate's label of the cluster that becomes cluster k
};

extern AdmixtureResult admixture;

}  // namespace grelvantor
