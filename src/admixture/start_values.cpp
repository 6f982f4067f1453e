// Start values of the admixture proportions: each individual QMain in its own cluster, QOther in
// every other non-empty cluster, 0 in empty ones; individuals without genotypes, or inbred at or
// below a threshold, uniform.
#include <algorithm>
#include <cmath>

#include "admixture/admixture_internal.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/inbreeding_summary.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {

// Reads numpop, partition (clustersize, ClusterID), options (numindiv, NumLoci, Scaling),
// inbreeding (indinbsd(0), indinb, numnegf, indgtype(0, :), anygtypemis) and admixvar.hybridq;
// writes every element of admixture.indivq. Called by ComputeQ before iteration 1 and by
// emindvar at a restart; all processes alike, no collective.
void setinitialq(float& QOther, float& QMain, float Fbar, float H) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  const float Kf = static_cast<float>(K);
  const float F0 = static_cast<float>(inbreeding.indinbsd[0]);

  float b = 1.0f / Kf;
  if (K == 3) b = std::pow(1.0f / 3.0f, (1.0f - 1.0f / 3.0f) * (1.0f - 1.0f / 3.0f));
  const float x = (H < 60.0f && Fbar < 0.005f) ? std::sqrt(b) : b;
  const float e = std::max({b + 0.05f, 0.1f,
                            std::min(0.9f, std::exp(-25.0f * std::pow(Kf, -1.5f)) + 2.0f * F0)});
  const float q = std::max(std::pow(x, e), 0.05f);

  int32_t smax = 0, empty = 0;
  for (int32_t k = 1; k <= K; ++k) {
    smax = std::max(smax, partition.clustersize(k));
    if (partition.clustersize(k) <= 0) ++empty;
  }
  if ((options.Scaling > 0 && static_cast<float>(smax) > 20.0f * H) || Fbar < 1e-4f) {
    QMain = std::sqrt(q);
  } else if (K <= 9) {
    QMain = q;
  } else {
    QMain = std::pow(q, 0.5f + 1.0f / Kf);
  }
  // With one non-empty cluster there is no other cluster to share the rest: the individual is
  // wholly in its own (the design's 1e-37 divisor would give an infinite QOther).
  const int32_t others = K - empty - 1;
  if (others <= 0) {
    QMain = 1.0f;
    QOther = 0.0f;
  } else {
    QOther = (1.0f - QMain) / static_cast<float>(others);
  }

  Array2<float>& indivq = admixture.indivq;
  indivq.fill(QOther);
  for (int32_t k = 1; k <= K; ++k) {
    if (partition.clustersize(k) > 0) continue;
    for (int32_t i = 1; i <= N; ++i) indivq(k, i) = 0.0f;
  }
  float T = -2.0f;
  if (admixvar.hybridq == 1) {
    T = static_cast<float>(inbreeding.numnegf) > 0.1f * static_cast<float>(N)
            ? 0.0f
            : 4.0f / static_cast<float>(N);
  }
  for (int32_t i = 1; i <= N; ++i) {
    const bool untyped =
        inbreeding.anygtypemis > 0 && inbreeding.indgtype(0, i) == options.NumLoci;
    if (untyped || inbreeding.indinb(i) <= T) {
      for (int32_t k = 1; k <= K; ++k) indivq(k, i) = 1.0f / Kf;
    } else {
      indivq(partition.ClusterID(i), i) = QMain;
    }
  }
}

}  // namespace grelvantor
