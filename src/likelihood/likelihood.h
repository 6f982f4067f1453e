// Clustering likelihood and F-statistics: the log likelihood of the current partition with its
// per-cluster cache, and the Fis and Fst of the clusters.
#pragma once

#include <cstdint>
#include <span>

namespace grelvantor {

// Log likelihood of the partition; recomputes the clusters whose cached value is 0 (all
// processes; all-reduce inside).
void ComputeLogL(double& LogL);
// F-statistics of the clusters: locus 0 = all local loci, completed over all processes; any other
// value = that one local locus, no communication. Fis and Fst hold K values; sets fstbar.
void ComputeFST(int32_t locus, std::span<float> Fis, std::span<float> Fst);

}  // namespace grelvantor
