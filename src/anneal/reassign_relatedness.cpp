// Reassignment of one individual by relatedness (qfindmthd 1): scores, direct move, size
// correction and the draw on squared scores.
#include "anneal/reassign_relatedness.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <span>
#include <vector>

#include "common/cluster_records.h"
#include "common/parallel.h"
#include "common/relatedness_matrix.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "run/random.h"

namespace grelvantor {
namespace {

// Adds the held rows first..last of one column of the matrix into the per-cluster sums, on the
// calling thread's share of the rows (thread_block split). Sums of 16-bit values are exact in
// 64-bit integers, so the total does not depend on how the rows are shared out.
void add_column_share(const int16_t* column, int32_t first, int32_t last,
                      const Array1<int32_t>& cluster_of, int32_t K, std::vector<int64_t>& sums) {
  const IndexBlock rows = thread_block(first, last, par_thread_id(), par_team_size());
  std::vector<int64_t> mine(static_cast<size_t>(K), 0);
  for (int64_t j = rows.first; j <= rows.last; ++j) {
    const int32_t k = cluster_of(j);
    assert(k >= 1 && k <= K);
    mine[static_cast<size_t>(k - 1)] += column[j - first];
  }
#pragma omp critical(grelvantor_relatedness_sums)
  for (size_t k = 0; k < mine.size(); ++k) sums[k] += mine[k];
}

// Per-cluster sums of the relatedness between `individual` and the held rows: ompthd threads
// split by thread number when ompthd >= 2, the runtime's default team otherwise.
std::vector<int64_t> held_row_sums(int32_t individual, int32_t K) {
  const RelatednessMatrix& R = relatedness;
  std::vector<int64_t> sums(static_cast<size_t>(K), 0);
  const int32_t first = R.JA[1], last = R.JA[2];
  if (last < first) return sums;
  const int16_t* column = R.related.column(individual);
  const Array1<int32_t>& cluster_of = partition.ClusterID;
  if (layout.ompthd >= 2) {
#pragma omp parallel num_threads(layout.ompthd)
    add_column_share(column, first, last, cluster_of, K, sums);
  } else {
#pragma omp parallel
    add_column_share(column, first, last, cluster_of, K, sums);
  }
  return sums;
}

}  // namespace

RelatednessScores relatedness_scores(int32_t individual, double weight, int32_t mode,
                                     Array1<double>& q) {
  const int32_t K = context.numpop;
  const RelatednessMatrix& R = relatedness;
  assert(R.loaded && q.lo() == 1 && q.size() >= K);
  const int32_t c0 = partition.ClusterID(individual);

  q.fill(0.0);
  const std::vector<int64_t> sums = held_row_sums(individual, K);
  for (int32_t k = 1; k <= K; ++k) q(k) = static_cast<double>(sums[static_cast<size_t>(k - 1)]);
  // Split rows: every process holds only part of each sum.
  if (R.rows_held() != options.numindiv) {
    par_allreduce_sum(std::span<double>(q.data(), static_cast<size_t>(K)));
  }
  if (mode == 1) q(c0) = 0.0;

  // Sizes with the individual taken out of its cluster.
  auto size_without = [&](int32_t k) { return partition.clustersize(k) - (k == c0 ? 1 : 0); };
  RelatednessScores s;
  s.min_size = size_without(1);
  s.max_size = size_without(1);
  for (int32_t k = 2; k <= K; ++k) {
    s.min_size = std::min(s.min_size, size_without(k));
    s.max_size = std::max(s.max_size, size_without(k));
  }

  // Scale by the range of the file's values; a file whose values are all equal has no range
  // (the scale would be infinite), and its scores are taken unscaled.
  const double range = R.minmaxr[2] - R.minmaxr[1];
  const double d = 1.0 / (range > 0.0 ? range : 1.0);
  const double own_damping = 1.0 - std::sqrt(weight);
  for (int32_t k = 1; k <= K; ++k) {
    const int32_t size = size_without(k);
    // No other member: the mean relatedness is taken as 0 (unrelated), not 0/0.
    const double mean = size > 0 ? q(k) / size : 0.0;
    double score = (mean - R.minmaxr[1]) * d;
    if (k == c0) score *= own_damping;
    q(k) = score;
    if (score > s.best) {
      s.second = s.best;
      s.best = score;
      s.best_cluster = k;
    } else if (score > s.second) {
      s.second = score;
    }
  }
  return s;
}

int32_t squared_score_roulette(Array1<double>& q, int32_t K, double u, int32_t threads) {
  double S = 0.0;
  if (threads >= 2) {
    std::vector<double> partial(static_cast<size_t>(threads), 0.0);
    int team_used = 1;
#pragma omp parallel num_threads(threads)
    {
      const int t = par_thread_id();
      const int team = par_team_size();
      if (t == 0) team_used = team;
      const IndexBlock b = thread_block(1, K, t, team);
      double sum = 0.0;
      for (int64_t k = b.first; k <= b.last; ++k) {
        q(k) = q(k) * q(k);
        sum += q(k);
      }
      partial[static_cast<size_t>(t)] = sum;
    }
    S = ordered_sum(std::span<const double>(partial.data(), static_cast<size_t>(team_used)));
  } else {
    for (int32_t k = 1; k <= K; ++k) {
      q(k) = q(k) * q(k);
      S += q(k);
    }
  }
  // Every score 0: no cluster is preferred, and the individual stays where it is.
  if (!(S > 0.0) || !std::isfinite(S)) return 0;
  const double share = 1.0 / S;
  double total = 0.0;
  for (int32_t k = 1; k <= K; ++k) {
    total += q(k) * share;
    if (u <= total) return k;
  }
  return 0;
}

void updateq2_with_draws(int32_t individual, double weight, int32_t mode, Array1<double>& q,
                         const std::function<double()>& draw) {
  const int32_t K = context.numpop;
  const int32_t c0 = partition.ClusterID(individual);
  const int32_t m = partition.clustersize(c0);
  assert(m >= 1);
  const RelatednessScores s = relatedness_scores(individual, weight, mode, q);

  // Without a clear winner the direct move is usually suppressed, the more surely the larger the
  // individual's cluster.
  bool suppressed = false;
  if (s.best < 2.0 * s.second) {
    const float e = 3.0f + 3.0f * std::log(static_cast<float>(K));
    const double u = draw();
    suppressed = std::pow(1.0 - 1.0 / m, static_cast<double>(e)) > u;
  }
  if (!suppressed && s.best_cluster != c0) {
    const double u = draw();
    if ((1.0 - weight) * 0.5 > u) {
      partition.ClusterID(individual) = s.best_cluster;
      return;
    }
  }

  // Size correction, when the smallest cluster is under half the largest: every score gains an
  // amount that is 0 for a cluster of the smallest size, grows with the cluster's size and
  // vanishes as w reaches 1.
  if (options.Scaling > 0 && 2 * s.min_size < s.max_size) {
    const double u = draw();
    const float chance =
        std::exp((static_cast<float>(s.min_size) + 0.5f) / static_cast<float>(s.max_size)) - 0.95f;
    if (static_cast<double>(chance) > u) {
      const float smallest = 1.0f / static_cast<float>(s.min_size + 1);
      for (int32_t k = 1; k <= K; ++k) {
        const float diff = smallest - 1.0f / static_cast<float>(partition.clustersize(k) + 1);
        q(k) += static_cast<double>(diff) * (1.0 - weight);
      }
    }
  }

  const double u = draw();
  const int32_t k = squared_score_roulette(q, K, u, layout.ompthd);
  if (k > 0) partition.ClusterID(individual) = k;
}

void updateq2(int32_t individual, double weight, int32_t mode, Array1<double>& q) {
  updateq2_with_draws(individual, weight, mode, q, [] { return ran1(); });
}

}  // namespace grelvantor
