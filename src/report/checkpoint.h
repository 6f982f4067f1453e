// Checkpoint of the clustering search, so that an interrupted batch resumes each unfinished run.
//
// Two files next to the run's report:
//   <croutfile>.MidResult   text, 14 lines: N, K, loci, alleles over all loci, Scaling (the five
//                           values that tie the checkpoint to the data), then step, temperature,
//                           two failure counters, iterate, position, successes, the t-pair and
//                           the layout of the frequency table; last the check value of the
//                           genotypes (a checkpoint of an earlier version ends after line 13)
//   <croutfile>.MidResult1  binary, the cluster of individuals 1..N as little-endian int32
// Both are rewritten whole at every checkpoint, through temporary names, so that an interruption
// never leaves a half-written checkpoint.
#pragma once

#include <cstdint>
#include <span>

namespace grelvantor {

// Saves the search state and the current partition ClusterID(1..N).
// Reads RunOptions (numindiv, NumLoci, Scaling), nallallelet, the genotypes' check value,
// RunContext (numpop, croutfile) and the partition. Process 0 only (the caller guards), no collectives.
void writemidresult(int32_t step, double temperature, std::span<const int32_t, 2> failures,
                    int64_t iterate, int32_t position, int64_t successes,
                    std::span<const double, 2> tpair, int32_t layout);

// Resumes from the checkpoint of this run when it matches the data. flag = 1 when both files were
// read completely, their five data values equal the current data, the check value of the
// genotypes (when the file has one) is that of the current genotypes and every value is usable; the
// other arguments and ClusterID(1..N) then hold the saved state. Otherwise flag = 0 and neither
// the arguments nor ClusterID are changed: the search starts afresh.
// Reads the same records as writemidresult. Every process calls it at the same point and reads
// the files by itself (all must see the same files); no collectives.
void readmidresult(int32_t& flag, int32_t& step, double& temperature,
                   std::span<int32_t, 2> failures, int64_t& iterate, int32_t& position,
                   int64_t& successes, std::span<double, 2> tpair, int32_t& layout);

}  // namespace grelvantor
