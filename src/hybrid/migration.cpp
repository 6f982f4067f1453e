// Migration rates between sampling locations (Model 4): where the ancestry of the individuals
// sampled at each location comes from, by their admixture proportions (migrate) and by the pure
// ancestors of generations 0, 1 and 2 that their hybrid-class posteriors imply (migrategen).
#include <string>

#include "common/admixture_result.h"
#include "common/hybrid_migration_result.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "common/screen.h"
#include "hybrid/hybrid_internal.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// Multiplies column entries first..first+K-1 (stride 1) by the reciprocal of their sum, in
// single precision as the rates are held.
void normalise_column(float* column, int32_t K) {
  float sum = 0.0f;
  for (int32_t k = 0; k < K; ++k) sum += column[k];
  const float scale = 1.0f / sum;
  for (int32_t k = 0; k < K; ++k) column[k] *= scale;
}

// Reads numindiv, numpop, source, indivq; writes migrate. Column j: the summed proportions of the
// individuals sampled at j, scaled to sum 1.
void admixture_based_rates() {
  const int32_t N = options.numindiv;
  const int32_t K = context.numpop;
  hybrids.migrate.resize(1, K, 1, K);
  for (int32_t j = 1; j <= K; ++j) {
    screen_write("\rInferring migration rate, population = " + itod(j));
    float* column = hybrids.migrate.column(j);
    for (int32_t i = 1; i <= N; ++i) {
      if (sample.source(i) != j) continue;
      for (int32_t k = 1; k <= K; ++k) column[k - 1] += admixture.indivq(k, i);
    }
    normalise_column(column, K);
  }
  screen_line("");
}

// Reads numindiv, numpop, source, indip and the posteriors (hybrid, or the stream once for
// N > 1000); writes migrategen. Each posterior adds its class's count of pure generation-g
// ancestors of each letter to the column (recipient location j, generation g) of the
// individual, at the letter's cluster. One pass over the individuals serves every (j, g): each
// element still receives its terms in the order of individuals, then classes, so the sums are
// those of a pass per column.
void ancestry_based_rates() {
  const int32_t K = context.numpop;
  const hybrid::ClassTable& table = hybrid::class_table();
  Array3<float>& gen = hybrids.migrategen;
  gen.resize(1, K, 1, K, 0, 2, 0.0f);
  for (int32_t g = 0; g <= 2; ++g) {
    for (int32_t j = 1; j <= K; ++j) gen(j, j, g) = 1e-5f;  // keeps every column sum positive
  }
  for_each_posterior_block("migration", [&](int32_t first, int32_t count) {
    for (int32_t r = 1; r <= count; ++r) {
      const int32_t i = first + r - 1;
      const int32_t j = sample.source(i);
      const float* posterior = hybrids.hybrid.column(r);
      for (int32_t g = 0; g <= 2; ++g) {
        for (size_t c = 0; c < kNumHybridClasses; ++c) {
          for (int32_t L = 0; L < hybrid::kMaxCandidates; ++L) {
            const int32_t n = table.ancestors[static_cast<size_t>(g)][c][static_cast<size_t>(L)];
            const int32_t k = hybrids.indip(L + 1, i);
            if (n > 0 && k > 0) gen(k, j, g) += static_cast<float>(n) * posterior[c];
          }
        }
      }
    }
  });
  for (int32_t g = 0; g <= 2; ++g) {
    for (int32_t j = 1; j <= K; ++j) normalise_column(&gen(1, j, g), K);
  }
}

}  // namespace

// Process 0 only, after hybridclass; no collectives, no threads.
void migration(int32_t run) {
  screen_line("");
  screen_line("ML migration analysis : K = " + context.cnumpop + ", Replicate run = " + itod(run));
  admixture_based_rates();
  ancestry_based_rates();
}

}  // namespace grelvantor
