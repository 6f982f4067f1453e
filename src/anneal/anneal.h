// Clustering search by simulated annealing: the maximum-likelihood partition of the individuals
// into K clusters for one replicate run, resumable from the run's checkpoint.
#pragma once

#include <cstdint>
#include <functional>

namespace grelvantor {

// Runs the clustering search of the current K and replicate run on every process: resumes from
// the run's checkpoint when it matches the data, otherwise starts from a random partition; leaves
// the best partition in ClusterID (identical on all processes) with its counts, log frequencies
// and F-statistics, and the checkpoint pair and the search log of the run written. iterations:
// the moves made over the search's whole life; best_logl: the best log likelihood.
// Reads and writes the partition, the cluster allele model and the move scratch; all processes
// together (barriers, one integer all-reduce and the collectives of the routines it calls).
void Anneal(int64_t& iterations, double& best_logl);

// Test seam: while set, Anneal runs this instead of the search (for tests of the run loops, which
// have no genotypes). An empty function restores the search.
void set_anneal_override(std::function<void(int64_t&, double&)> search);

}  // namespace grelvantor
