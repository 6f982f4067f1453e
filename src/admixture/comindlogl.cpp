// How clearly the current individual belongs to one of two clusters: the quotient of the
// smaller by the larger log likelihood of its genotypes under the two clusters' frequencies.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "admixture/admixture_internal.h"
#include "common/cluster_records.h"
#include "common/parallel.h"
#include "common/run_context.h"

namespace grelvantor {

namespace {

// A running product is folded into its log sum before it can underflow; the stored copy
// frequencies are positive, and the floor keeps a log of a product that is not from one.
double log_of_product(double y) { return std::log(std::max(y, 1e-300)); }

// The log likelihood sums of loci first..last under clusters k1 and k2 into S.
void log_likelihood_sums(int32_t k1, int32_t k2, int64_t first, int64_t last, double* S) {
  const Array2<float>& ap = clusters.AlleleP;
  const AdmixVar& v = admixvar;
  if (first > last) return;  // nothing known: both sums stay as they are
  double y1 = 1.0, y2 = 1.0;
  const int8_t* il = &v.il(layout.mkl1);
  const int32_t* locusloc = &v.locusloc(layout.mkl1);
  for (int64_t at = first - layout.mkl1; at <= last - layout.mkl1; ++at) {
    const int32_t cls = il[at];
    if (cls <= 0) continue;
    const int64_t j = locusloc[at] + 1;
    const double a = ap(k1, j), b = ap(k2, j);
    // The second factor of classes 1 to 3 is base + slope x a (1, a, 1 - a), taken without a
    // branch since homozygotes and heterozygotes alternate at random: 0 + a, 1 + (-a) and
    // 1 + 0 a are a, 1 - a and 1 exactly.
    static constexpr double kBase[4] = {1.0, 1.0, 0.0, 1.0};
    static constexpr double kSlope[4] = {0.0, 0.0, 1.0, -1.0};
    double a2 = 1.0, b2 = 1.0;
    if (cls == 4) {
      a2 = ap(k1, j + 1);
      b2 = ap(k2, j + 1);
    } else {
      a2 = kBase[cls] + kSlope[cls] * a;
      b2 = kBase[cls] + kSlope[cls] * b;
    }
    y1 = (y1 * a) * a2;
    y2 = (y2 * b) * b2;
    if (!(y1 > 1e-200 && y2 > 1e-200)) {
      S[0] += log_of_product(y1);
      S[1] += log_of_product(y2);
      y1 = y2 = 1.0;
    }
  }
  S[0] += log_of_product(y1);
  S[1] += log_of_product(y2);
}

}  // namespace

// Reads admixvar (il, locusloc) and clusters.AlleleP of the current individual. Called by
// individual_step on every process, outside the team's runs; threads: one run of the estimate's
// team, a contiguous block of loci each, the blocks' sums added in block order; one sum of 2
// doubles over the processes.
double comindlogl(int32_t k1, int32_t k2) {
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  const int32_t T = locus_threads(mkl2 - mkl1 + 1, locus_threading.copies);
  // Each block's two sums on a cache line of their own.
  static std::vector<std::array<double, 8>> partials;
  partials.assign(static_cast<size_t>(T), {});
  par_team_run(T, [&](int t, int team) {
    const IndexBlock b = thread_block(mkl1, mkl2, t, team);
    log_likelihood_sums(k1, k2, b.first, b.last, partials[static_cast<size_t>(t)].data());
  });
  std::array<double, 2> S{0.0, 0.0};
  for (const std::array<double, 8>& p : partials) {
    S[0] += p[0];
    S[1] += p[1];
  }
  if (layout.numthreads > 1) par_allreduce_sum(std::span<double>(S));
  if (std::max(S[0], S[1]) == 0.0) return 1.0;  // no known copy anywhere: nothing tells them apart
  return std::min(S[0], S[1]) / std::max(S[0], S[1]);
}

}  // namespace grelvantor
