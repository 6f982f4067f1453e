// The steps of the admixture estimate after its iteration loop: finishing the proportions, the
// final cluster labels (with the standardisation against an earlier run's report), the
// individual-by-locus file, the locus F-statistics and allele-frequency part files, the final
// frequency layout and pairwise Fst between clusters.
#pragma once

#include <array>
#include <cstdint>

#include "common/array.h"

namespace grelvantor {

// The state of the estimate that these steps read, filled by ComputeQ at the end of its loop.
struct EstimateOutcome {
  std::array<int32_t, 2> NADMIX{};    // NADMIX(1): iterations that ran with admixmode 1
  bool inbflag = false;
  float Fbar = 0.0f;                   // mean Fst of the clusters with more than one member
  int32_t nlow = 0;                    // individuals below half of QMain in iteration 1
  std::array<float, 2> FSTMAXMIN{};    // largest, smallest Fst over the non-empty clusters
  double fstceiling = 0.001;
  Array1<double> R;                    // (1:N) two-cluster likelihood ratio of each individual
};

// Everything ComputeQ does after its loop, in the order of the estimate. All processes, with
// the barriers and sums of the steps it calls.
void finish_admixture(int32_t run, EstimateOutcome& outcome);

}  // namespace grelvantor
