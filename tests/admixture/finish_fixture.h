// A run's admixture result as the estimate's loop leaves it, for the tests of the steps after
// the loop: K clusters, the proportions of N individuals, the partition, and the state of the
// estimate that those steps read.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "admixture/admixture_finish.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "run/text.h"

namespace grelvantor::testing {

// Sets K, N, indivq (columns[i-1] = individual i's K proportions), ClusterID and clustersize.
inline void set_result(int32_t K, const std::vector<std::vector<float>>& columns,
                       const std::vector<int32_t>& cluster) {
  const auto N = static_cast<int32_t>(columns.size());
  context.numpop = K;
  context.cnumpop = itod(K);
  options.numindiv = N;
  options.cnumindiv = itod(N);
  admixture.indivq.resize(1, K, 1, N);
  partition.ClusterID.resize(1, N);
  partition.clustersize.resize(1, K, 0);
  for (int32_t i = 1; i <= N; ++i) {
    for (int32_t k = 1; k <= K; ++k) admixture.indivq(k, i) = columns[static_cast<size_t>(i - 1)][static_cast<size_t>(k - 1)];
    partition.ClusterID(i) = cluster[static_cast<size_t>(i - 1)];
    ++partition.clustersize(partition.ClusterID(i));
  }
}

// N individuals in K clusters (individual i in cluster 1 + (i-1) mod K), each with most of its
// ancestry in its own cluster and random shares elsewhere.
inline void set_random_result(int32_t K, int32_t N, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<std::vector<float>> columns;
  std::vector<int32_t> cluster;
  for (int32_t i = 1; i <= N; ++i) {
    const int32_t own = 1 + (i - 1) % K;
    std::vector<float> q(static_cast<size_t>(K));
    float s = 0.0f;
    for (int32_t k = 1; k <= K; ++k) {
      q[static_cast<size_t>(k - 1)] = k == own ? 2.0f + 3.0f * u(rng) : u(rng) * u(rng);
      s += q[static_cast<size_t>(k - 1)];
    }
    for (float& v : q) v /= s;
    columns.push_back(q);
    cluster.push_back(own);
  }
  set_result(K, columns, cluster);
}

}  // namespace grelvantor::testing
