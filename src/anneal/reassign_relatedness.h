// Reassignment of one individual by relatedness, a move of the clustering search when the
// individual-move criterion (qfindmthd) is 1.
//
// Each cluster is scored by the mean relatedness between the individual and the cluster's other
// members, rescaled to [0, 1] by the extremes of the relatedness matrix; the individual's own
// cluster is damped by (1 - sqrt(w)), w being the cooling weight. The individual then either goes
// straight to the best cluster or its cluster is drawn with probabilities proportional to the
// squared scores. Only ClusterID(individual) changes; the caller does the move's bookkeeping.
//
// Reads the records partition (ClusterID, clustersize), relatedness (related, JA, minmaxr),
// options (numindiv, Scaling), context (numpop) and layout (ompthd). Every process calls these
// routines together with the same arguments: when the matrix rows are split over processes the
// scores are completed by one all-reduce, and every process then makes the same draws.
#pragma once

#include <cstdint>
#include <functional>

#include "common/array.h"

namespace grelvantor {

// Moves `individual` (1..N) to a cluster 1..K chosen from its relatedness scores. weight in (0, 1]
// is the cooling weight (1 / cooling scale); mode 1 disregards the individual's relatedness to its
// current cluster. q(1:K) is the search's score vector (it may have a K+1st element, untouched).
// One to four draws of ran1(). All processes together; one all-reduce when the rows are split.
void updateq2(int32_t individual, double weight, int32_t mode, Array1<double>& q);

// --- The pieces of updateq2, for its tests --------------------------------------------------------

// Best and second-best score of the clusters and the sizes seen with the individual taken out.
struct RelatednessScores {
  double best = -1e100;     // b1
  double second = -1e100;   // b2
  int32_t best_cluster = 0; // kb: the first cluster with the best score
  int32_t min_size = 0;     // MNMX(1)
  int32_t max_size = 0;     // MNMX(2)
};

// Fills q(1:K) with the scores of the clusters for `individual` (all processes together when the
// rows are split: one all-reduce of the relatedness sums). A cluster with no member besides the
// individual scores as if its mean relatedness were 0, the relatedness of unrelated individuals.
RelatednessScores relatedness_scores(int32_t individual, double weight, int32_t mode,
                                     Array1<double>& q);

// Squares q(1:K) in place and returns the first cluster k whose cumulative share of the squares
// reaches u; 0 when none does (rounding leaves the total just below u, or every score is 0).
// Runs on `threads` threads split by thread number when threads >= 2.
int32_t squared_score_roulette(Array1<double>& q, int32_t K, double u, int32_t threads);

// updateq2 with the uniform draws taken from `draw` instead of ran1(), so tests can script them.
void updateq2_with_draws(int32_t individual, double weight, int32_t mode, Array1<double>& q,
                         const std::function<double()>& draw);

}  // namespace grelvantor
