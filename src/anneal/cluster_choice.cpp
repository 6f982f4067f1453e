// Choice of the new cluster of one individual from its scores: the continuation of updateq in
// every call of the search (scale >= 0). Completes the scores (empty clusters, the individual's
// own cluster, the sum over processes), reshapes them (rescaling by the loci used, factors for the
// cluster sizes) and picks the highest adjusted score, or in some calls a cluster drawn with
// weights from the scores. Every process holds the same scores after the sum and therefore makes
// the same draws and the same choice.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "anneal/anneal_internal.h"
#include "common/cluster_records.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "run/random.h"

namespace grelvantor {

namespace {

constexpr double kLost = -1e100;      // an empty cluster, or a leave-one-out value out of range
constexpr double kExcluded = -1e300;  // the individual's own cluster when it must leave it

// Loci the scores are built on, summed over processes by the caller.
int64_t loci_used_here() {
  const UpdateqVar& uv = updateqvar;
  bool stopped = false;
  int64_t total = 0;
  for (int32_t t = 0; t < uv.T; ++t) {
    stopped = stopped || uv.counter(t) < 0;
    total += std::abs(static_cast<int64_t>(uv.counter(t)));
  }
  if (uv.early_stop && stopped) return total;
  if (options.NumLoci > 1000) return uv.window.loci();
  return 0;
}

// The current cluster's leave-one-out value from the per-thread pieces of the scan.
double leave_one_out_value() {
  const UpdateqVar& uv = updateqvar;
  if (uv.T == 1) {
    if (!(uv.ui(0) >= 1e-300)) return kLost;
    return uv.yi(0) + uv.ti(0) + std::log(uv.ui(0));
  }
  double product = 1.0;
  bool low = false;
  for (int32_t t = 0; t < uv.T; ++t) {
    low = low || !(uv.ui(t) >= 1e-300);
    product *= uv.ui(t);
  }
  if (low || !(product >= 1e-300)) return kLost;
  double total = 0.0;
  for (int32_t t = 0; t < uv.T; ++t) total += std::log(uv.ui(t)) + uv.ti(t) + uv.yi(t);
  return total;
}

// Size factors (n p)^g, raised to `rate` when softened; one evaluation per distinct size.
class SizeFactors {
 public:
  SizeFactors(double p, double g, bool soft, double rate, int32_t lo, int32_t hi, int32_t K)
      : p_(p), g_(g), soft_(soft), rate_(rate), lo_(lo) {
    if (static_cast<int64_t>(hi) - lo + 1 < 50 * static_cast<int64_t>(K)) {
      table_.assign(static_cast<size_t>(hi - lo + 1), -1.0);
    }
  }
  double operator()(int32_t n) {
    if (table_.empty()) return compute(n);
    double& slot = table_[static_cast<size_t>(n - lo_)];
    if (slot < 0.0) slot = compute(n);
    return slot;
  }

 private:
  double compute(int32_t n) const {
    double f = std::pow(n * p_, g_);
    if (soft_) f = std::pow(f, rate_);
    return f;
  }
  double p_, g_;
  bool soft_;
  double rate_;
  int32_t lo_;
  std::vector<double> table_;
};

}  // namespace

void choose_new_cluster(int32_t ind, double rate, int32_t mode, double scale) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  Array1<int32_t>& cid = partition.ClusterID;
  const Array1<int32_t>& size = partition.clustersize;
  Array1<double>& q = annealvar.q;
  UpdateqVar& uv = updateqvar;
  const int32_t c = cid(ind);
  const double nc = static_cast<double>(size(c));
  const double h = 1.0 / nc;

  // Empty clusters lose every comparison with a real score. (The search keeps the first
  // smallest cluster in mimaloc(1); looking at the sizes themselves is the same test.)
  int32_t smallest = size(1);
  int32_t largest = size(1);
  for (int32_t k = 2; k <= K; ++k) {
    smallest = std::min(smallest, size(k));
    largest = std::max(largest, size(k));
  }
  if (smallest < 1) {
    for (int32_t k = 1; k <= K; ++k) {
      if (size(k) < 1) q(k) = kLost;
    }
  }
  if (rate <= 0.2) q(c) = leave_one_out_value();

  int64_t used = loci_used_here();
  if (layout.numthreads > 1) {
    q(K + 1) = static_cast<double>(used);
    par_allreduce_sum(std::span<double>(q.data(), static_cast<size_t>(K) + 1));
    used = std::llround(q(K + 1));
  }
  uv.loci_used = static_cast<int32_t>(std::min<int64_t>(used, INT32_MAX));

  const bool excluded = mode == 1 || rate > 0.2;
  if (excluded) q(c) = kExcluded;

  // Rescaling: by the gap between the best two scores now and then while the cluster is small,
  // otherwise by a power of the number of loci used.
  if (used > 1000) {
    bool by_gap = false;
    if (nc < 1000.0) by_gap = ran1() < 1.0 / (nc * nc);
    if (by_gap) {
      double v = kExcluded;
      double v2 = kExcluded;
      for (int32_t k = 1; k <= K; ++k) {
        if (!(q(k) > -1e250)) continue;
        if (q(k) > v) {
          v2 = v;
          v = q(k);
        } else if (q(k) > v2) {
          v2 = q(k);
        }
      }
      if (v > -1e200 && v2 > -1e200 && v - v2 > 1.5) {
        const double r = ran1();
        const double factor = (2.0 * r * std::sqrt(rate) + std::pow(1.0 - h, 10)) / (v - v2);
        for (int32_t k = 1; k <= K; ++k) q(k) *= factor;
      }
    } else {
      const float e = 0.4f + 0.6f * (1.0f - static_cast<float>(rate));
      const double divisor = std::pow(static_cast<double>(used), static_cast<double>(e));
      for (int32_t k = 1; k <= K; ++k) q(k) /= divisor;
    }
  }

  // Draws that shape the choice: softening, whether size factors are used, their power.
  const bool soft = std::max(rate, 0.5) < ran1();
  double p = 1.0 / N;
  if (options.Scaling > 0 && ran1() < 0.5) p = -1.0;
  double g = 0.0;
  if (p > 0.0) g = ran1();

  if (!excluded && p >= 0.0) {
    double factor = std::pow(std::pow((nc - 1.0) * p, g), 1.0 - std::exp(rate - 1.0));
    if (soft) factor = std::pow(factor, rate);
    q(c) *= factor;
  }

  // Deterministic choice: the highest adjusted score; the current cluster wins ties, then the
  // lowest index.
  SizeFactors factors(p, g, soft, rate, smallest, largest, K);
  int32_t b = c;
  double best = q(c);
  for (int32_t k = 1; k <= K; ++k) {
    if (k == c) continue;
    if (p >= 0.0) q(k) *= factors(size(k));
    if (q(k) > best) {
      b = k;
      best = q(k);
    }
  }
  cid(ind) = b;

  // Random alternative: now and then a cluster drawn with weights from the scores.
  if (!(h + 0.3 > rate)) return;
  const double r2 = K > 100 ? ran1() : 0.0;
  if (!(static_cast<double>(std::sqrt(1.5f / static_cast<float>(K))) > r2)) return;
  const double alpha = std::max(std::sqrt(h), 0.05);
  const double r3 = ran1();
  if (b != c ? !(r3 <= alpha) : !(r3 >= 0.25 * alpha)) return;
  const double beta = ran1() < 0.75 ? 1.0 : 1.0 / K;
  double S = 0.0;
  for (int32_t k = 1; k <= K; ++k) {
    q(k) = std::exp(beta * q(k) - beta * best);
    S += q(k);
  }
  if (S - q(b) < 0.001) return;
  if (rate < 0.3 && ran1() < h) {
    S -= q(b);
    q(b) = 0.0;
  }
  const float sharpen_above = 1.0f / std::log(1.0f + static_cast<float>(K));
  if (ran1() > static_cast<double>(sharpen_above)) {
    const double gamma = 2.0 - 1.0 / scale;
    S = 0.0;
    for (int32_t k = 1; k <= K; ++k) {
      q(k) = std::pow(q(k), gamma);
      S += q(k);
    }
  }
  const double r7 = ran1();
  double running = 0.0;
  for (int32_t j = 1; j <= K; ++j) {
    running += q(j) / S;
    if (running > r7) {
      cid(ind) = j;
      return;
    }
  }
  // Rounding left the running sum below the draw: the last cluster that carries a weight, so
  // that an excluded cluster (weight 0) is never chosen this way.
  for (int32_t j = K; j >= 1; --j) {
    if (q(j) > 0.0) {
      cid(ind) = j;
      return;
    }
  }
}

}  // namespace grelvantor
