// HybridMigrationResult: posteriors of the 55 hybrid classes, each individual's candidate parental
// clusters, and the migration matrices between sampling locations. Re-created for every run.
#pragma once

#include <cstdint>

#include "common/array.h"

namespace grelvantor {

struct HybridMigrationResult {
  Array2<float> hybrid;        // (1:55, 1:min(N, 1000)) class posteriors
  Array2<int32_t> indip;       // (1:4, 1:N) candidate parental clusters
  Array2<float> migrate;       // (1:K, 1:K)
  Array3<float> migrategen;    // (1:K, 1:K, 0:2)
};

extern HybridMigrationResult hybrids;

}  // namespace grelvantor
