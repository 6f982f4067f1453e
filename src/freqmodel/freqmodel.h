// Cluster allele-frequency model: per-cluster allele counts, the allele-frequency prior, the log
// allele frequencies and their incremental update when individuals move between clusters.
// Works on Partition, ClusterAlleleModel and MoveState (common/cluster_records.h).
#pragma once

#include <cstdint>
#include <span>

namespace grelvantor {

// Counts, gene counts and priors of every cluster for the partition in ClusterID; mode 1 (start
// of a search) also computes every cluster's log frequencies and the homozygote counts.
void initialp(int32_t mode);
// Log allele frequencies of cluster k into AlleleP.
void updatefre(int32_t k);
// Count update for a move of n individuals (moves.indiv, moves.id); direction 1 applies the move,
// 2 reverses a move of the general path.
void updatep(int32_t n, int32_t blockmove, double ratio, int32_t direction);
// A single SNP individual's move held back by updatep (updateptype 1, moves.deferred_*): its trial
// counts written into moveallele (column 1 the lower-numbered cluster), for readers that need
// them as columns; and the move put into allelecnt once the search keeps it.
void fill_deferred_trial_counts();
void commit_deferred_move();
// Restores the log frequencies of the n clusters KDX (1-based cluster numbers) after an accepted
// move.
void updatefre2(int32_t n, std::span<const int32_t> KDX);

}  // namespace grelvantor
