// Clustering likelihood and F-statistics: the log likelihood of the current partition with its
// per-cluster cache, and the Fis and Fst of the clusters.
//
// Vocabulary: a "dirty" cluster is one whose cached log likelihood clusterlogl(k) is above
// -1e-100 (the search writes 0 into the clusters a move touched); only dirty clusters are
// evaluated again. The kernels that do the work are in kernels.h; the log tables they read grow
// in log_tables.cpp.
#pragma once

#include <cstdint>
#include <span>

namespace grelvantor {

// Log likelihood of the partition in ClusterID: the cached values of clean clusters, the value of
// an empty cluster for each empty one, the penalty for flagged individuals whose known population
// disagrees with the partition, and the dirty clusters evaluated again (scaled by Scaling).
// Reads options, layout, context, genotypes, inbreeding (anygtypemis, missfre), sample (PopFlag,
// source, numpopflag1), partition (ClusterID, clustersize), clusters (allelecnt, numgene3,
// allelefm, iallelefm, AlleleP) and moves (updateptype, moveallele, idplus, indgene, indgene2).
// Writes partition.clusterlogl of the dirty clusters, the trial-move cache clusters.logfre with
// logfreid, logfrenum, logfreyes, the log tables logn1..logn4, moves.moveallele (table kernels of
// the uniform prior) and the counts of single-allele loci (set to 1).
// Called by every process at the same point, outside parallel regions; all-reduce sums (only with
// more than one process): the value of an empty cluster (first call), the absent-allele counts,
// and the dirty clusters' values. A value that cannot be a log likelihood ends the program at once.
void ComputeLogL(double& LogL);

// A log likelihood known to lie within value +- bound (bound 0: exact).
struct BoundedLogL {
  double value = 0.0;
  double bound = 0.0;
};
// ComputeLogL for a caller that only compares the result with thresholds: for a held-back single
// move of SNP data under the uniform prior whose two clusters the table kernels would evaluate,
// on one process and one thread, an estimate from one pass over the counts and the individual's
// packed codes, with a generous bound on its distance from what ComputeLogL would return; the
// dirty clusters' clusterlogl then stay 0 and nothing else differs from a ComputeLogL call, so
// the caller can still call ComputeLogL for the exact value. Any other call: ComputeLogL itself,
// bound 0. Same records, callers and collectives as ComputeLogL.
BoundedLogL EstimateLogL();

// F-statistics of the clusters: locus 0 = all local loci, completed over all processes by one
// all-reduce of 2K + 1 sums; any other value = that one local locus, no communication.
// Reads partition (ClusterID, clustersize), clusters (allelecnt, numgene3, pophom), genotypes;
// writes Fis(0..K-1), Fst(0..K-1) and partition.fstbar, and releases clusters.pophom.
// Called by every process at the same point in all-loci mode, outside parallel regions.
void ComputeFST(int32_t locus, std::span<float> Fis, std::span<float> Fst);

}  // namespace grelvantor
