// Admixture estimation: from the partition of the clustering search, the admixture proportions
// of every individual over the K clusters (indivq) and the cluster allele frequencies
// (allelefre) by an iterative estimate that alternates a revision of every individual's
// proportions with a re-estimate of the cluster allele counts, steered by fixed rules; then the
// finishing steps (admixture_finish.h). Owns AdmixtureResult (common/admixture_result.h).
//
// Vocabulary: K = numpop; "own cluster" of individual i = ClusterID(i); the "slice" is this
// process's loci mkl1..mkl2. Files: compute_q.cpp (driver, set-up), individual_step.cpp,
// indivfre.cpp with locus_share.cpp, emupdate.cpp with update_ladders.cpp, computeaf.cpp with
// tempering.cpp, comindlogl.cpp, iteration_control.cpp, stop_rules.cpp, iteration_log.cpp.
#pragma once

#include <cstdint>
#include <functional>

namespace grelvantor {

// Estimates admixture proportions from the partition of the search (all processes).
void ComputeQ(int32_t run);

// Test seam: while set, ComputeQ runs this instead of the estimate (for tests of the run loops,
// which have no genotypes). An empty function restores the estimate.
void set_admixture_override(std::function<void(int32_t)> estimate);

}  // namespace grelvantor
