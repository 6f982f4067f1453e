// The measures of each iteration (admixture degree, mean proportions, Fst of every cluster from
// the current frequencies) and the rules that end the iteration.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "admixture/admixture_internal.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {

namespace {

// Part B: Fst of every cluster with the correction c; ht and hs summed over the processes.
void cluster_fst_sums(double c, std::vector<double>& ht, std::vector<double>& hs) {
  const int32_t K = context.numpop;
  const GenotypeStore& g = genotypes;
  const Array2<double>& fre = admixture.allelefre;
  std::fill(ht.begin(), ht.end(), 0.0);
  std::fill(hs.begin(), hs.end(), 0.0);
  std::vector<double> tot(static_cast<size_t>(K)), pbar;
  for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    const int32_t n = g.numallele(l);
    if (n < 1) continue;
    const int32_t first = g.alleleloc(l - 1) + 1, last = g.alleleloc(l);
    const double f = 1.01 / n;
    pbar.assign(static_cast<size_t>(last - first + 1), 0.0);
    for (int32_t k = 1; k <= K; ++k) {
      double t = 1.01;
      for (int32_t a = first; a <= last; ++a) t += fre(k, a);
      tot[static_cast<size_t>(k - 1)] = t;
      for (int32_t a = first; a <= last; ++a) {
        pbar[static_cast<size_t>(a - first)] += (fre(k, a) + f) * (1.0 / t);
      }
    }
    double Ht = 1.0;
    for (double& p : pbar) {
      p /= K;
      Ht -= p * p;
    }
    for (int32_t k = 1; k <= K; ++k) {
      const double t = tot[static_cast<size_t>(k - 1)];
      double s = 0.0;
      for (int32_t a = first; a <= last; ++a) {
        s += ((fre(k, a) + f) / ((t - c) * t)) * (fre(k, a) + f - c);
      }
      hs[static_cast<size_t>(k - 1)] = hs[static_cast<size_t>(k - 1)] - s + 1.0;
      ht[static_cast<size_t>(k - 1)] += Ht;
    }
  }
  if (layout.numthreads > 1) {
    par_allreduce_sum(std::span<double>(ht));
    par_allreduce_sum(std::span<double>(hs));
  }
}

}  // namespace

// Reads admixture.indivq and allelefre, partition.clustersize; writes popadm(:, t), popq(:, t),
// popfst(:, t). Called by ComputeQ on every process; two sums of K doubles per Fst pass.
void iteration_summaries(int32_t t) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  AdmixtureResult& a = admixture;
  float m1 = 0.0f, m2 = 0.0f;
  for (int32_t k = 1; k <= K; ++k) a.popq(k, t) = 0.0f;
  for (int32_t i = 1; i <= N; ++i) {
    const float* q = a.indivq.column(i);
    float s = 0.0f;
    for (int32_t k = 0; k < K; ++k) {
      s += q[k] * q[k];
      a.popq(k + 1, t) += q[k];
    }
    const double x = 1.0 - static_cast<double>(s);
    m1 += static_cast<float>(x);
    m2 += static_cast<float>(x * x);
  }
  m1 /= static_cast<float>(N);
  m2 /= static_cast<float>(N);
  a.popadm(1, t) = m1;
  a.popadm(2, t) = std::sqrt(std::abs(m2 - m1 * m1));
  float total = 0.0f;
  for (int32_t k = 1; k <= K; ++k) total += a.popq(k, t);
  for (int32_t k = 1; k <= K; ++k) a.popq(k, t) /= total;

  std::vector<double> ht(static_cast<size_t>(K)), hs(static_cast<size_t>(K));
  double c = 0.7375;
  for (int32_t pass = 1; pass <= 10; ++pass, c *= 0.5) {
    cluster_fst_sums(c, ht, hs);
    bool all_nonnegative = true;
    for (int32_t k = 1; k <= K; ++k) {
      float fst = 1e-20f;
      if (partition.clustersize(k) >= 1) {
        const double h = ht[static_cast<size_t>(k - 1)];
        // No locus tells the clusters apart at all (ht = 0): no differentiation.
        fst = h > 0.0 ? std::clamp(static_cast<float>(1.0 - hs[static_cast<size_t>(k - 1)] / h),
                                   -1.0f, 1.0f)
                      : 0.0f;
      }
      a.popfst(k, t) = fst;
      all_nonnegative = all_nonnegative && fst >= 0.0f;
    }
    if (all_nonnegative) break;
  }
}

namespace {

// Relative change |a - b| / ((|a| + |b|) / 2)-like terms count as no change when their
// denominator is 0 (a mean admixture of 0, two Fst values of opposite sign cancelling).
double relative_change(double change, double scale) { return scale > 0.0 ? change / scale : 0.0; }

// F2: mean relative change of the clusters' Fst over two iterations.
double fst_change_two(int32_t t) {
  const int32_t K = context.numpop;
  double sum = 0.0;
  for (int32_t k = 1; k <= K; ++k) {
    const double now = admixture.popfst(k, t), before = admixture.popfst(k, t - 2);
    sum += relative_change(std::abs(now - before), (std::abs(before) + std::abs(now)) * 0.5);
  }
  return sum / K;
}

// The last ten tolerances are not below the ten before them.
bool tolerance_stalled(int32_t t) {
  double recent = 0.0, earlier = 0.0;
  for (int32_t s = t - 9; s <= t; ++s) recent += admixture.Tol[static_cast<size_t>(s)];
  for (int32_t s = t - 19; s <= t - 10; ++s) earlier += admixture.Tol[static_cast<size_t>(s)];
  return recent >= earlier;
}

// Ladder B, for clusters of more than five members on the harmonic mean.
bool stop_ladder_b(const EstimateState& s, int32_t t) {
  const int32_t K = context.numpop;
  const AdmixtureResult& a = admixture;
  const double T = a.Tol[static_cast<size_t>(t)];
  const float Fbar = s.Fbar, H = s.H;
  const double ib = inbreeding.indinbsd[0];
  const int32_t mult = Fbar < 0.005f && ib > 0.2 ? 8 : 2 * s.admixmode;
  const int32_t base = H * Fbar > 1.0f && Fbar < 0.001f ? 20 : 10;
  const int32_t lim1 = std::max(50 - static_cast<int32_t>(std::lround(5.0f * std::log(H))), base);
  const int32_t lim2 = std::max({s.schedule_c + 2, K * mult, 3});
  if (t < std::min(lim1, lim2)) return false;
  if (t >= 3 && t <= 24) {
    bool all_small = true;
    for (int32_t k = 1; k <= K; ++k) all_small = all_small && a.popfst(k, t) < 0.001f;
    if (all_small) {
      const float x = a.popadm(1, t - 1), y = a.popadm(1, t);
      const float d = (x + y) * 0.5f != 0.0f ? std::abs(x - y) / ((x + y) * 0.5f) : 0.0f;
      if (d > 0.001f) return false;
    }
    double F1 = 0.0;
    for (int32_t k = 1; k <= K; ++k) {
      const float now = a.popfst(k, t), before = a.popfst(k, t - 1);
      F1 += relative_change(std::abs(now - before), std::abs(before + now) * 0.5f);
    }
    if (F1 / K > 0.01) return false;
  }
  double thr = 0.0;
  if (s.admixmode == 1) {
    thr = 3e-8;
  } else if (Fbar > 0.005f) {
    thr = 2e-8;
  } else if (H > 3.5f * static_cast<float>(K) || ib > 0.2) {
    thr = H > 15.0f ? 5e-8 : 1e-7;
  } else {
    thr = H > 15.0f ? 2.5e-7 : 1e-6;
  }
  if (T <= thr) return true;
  double F2 = 0.0;
  if ((T < 1e-5 && t > 30) || (T < 1e-4 && t > 99)) {
    F2 = fst_change_two(t);
    if (F2 < 1e-4) return true;
    if (((t > 50 && F2 < 0.001) || (t > 60 && F2 < 0.01)) && T < 5e-7) return true;
    if (t > 99 && T < 1e-6 && F2 < 0.05) return true;
    if (t > 120 && F2 < 0.02) return true;
    if (t > 70 && tolerance_stalled(t)) return true;
  }
  const double NL = static_cast<double>(options.numindiv) * options.NumLoci;
  if (t > 50 && ((t - 10 < s.NADMIX[1] && s.admixmode == 1) || K > 50 || NL > 2147483647.0)) {
    if (T < 5e-7) {
      const double x = Fbar / (1.0 / std::sqrt(NL));
      if ((x > 300 && F2 < 1e-4) || (x > 100 && x <= 300 && F2 < 0.001) || (x <= 100 && F2 < 0.01)) {
        return true;
      }
    }
    if (t > 100 && T < 1e-6) return true;
  }
  return t > 100 && T < 5e-8;
}

// Ladder C, for clusters of five members or fewer on the harmonic mean.
bool stop_ladder_c(const EstimateState& s, int32_t t) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  const AdmixtureResult& a = admixture;
  const double T = a.Tol[static_cast<size_t>(t)];
  if (t > 100 && T < 1e-10) return true;
  if (t > 50 && T < 1e-15) return true;
  const int32_t least = std::max(5, static_cast<int32_t>(std::lround(2.0f * std::log(static_cast<float>(K)))));
  if (s.Q0[static_cast<size_t>(t)] < 0.9 && t < least) return false;
  if (s.Fbar <= 0.001f && T > a.Tol[0]) return false;
  double own = 0.0;
  for (int32_t i = 1; i <= N; ++i) own += a.indivq(partition.ClusterID(i), i);
  if (own / N < 0.5) return false;
  if (options.Scaling > 0) {
    int32_t smallest = partition.clustersize(1);
    for (int32_t k = 2; k <= K; ++k) smallest = std::min(smallest, partition.clustersize(k));
    if (smallest < 2) {
      if (T < static_cast<double>(1e-7f)) return true;
    } else if (t < 50) {
      if (T > static_cast<double>(2e-7f)) return false;
    } else if (t < 100) {
      if (T > static_cast<double>(5e-7f)) return false;
    }
  }
  if (t > 2) {
    const double F2 = fst_change_two(t);
    if (F2 > 0.001) return false;
    if (t > 70 && tolerance_stalled(t)) return true;
    if (t > 99 && T < 5e-7 && F2 < 0.001) return true;
  }
  if (T <= a.Tol[0]) {
    if (options.Scaling > 0 && t > 20) return true;
    if (options.Scaling <= 0 && t > 10) return true;
  }
  const double previous = a.Tol[static_cast<size_t>(t - 1)];
  if (t > 15 && T < 1e-6 && T > previous) return true;
  if (s.switched == 1 && T < 1e-5 && inbreeding.missfre < 0.5f) return true;
  return t > 15 && T < 2e-5 && T > 0.95 * previous;
}

}  // namespace

// Reads the state, admixture (Tol, popfst, popadm, indivq), partition, inbreeding and options.
// Every process alike; no collective. At most 199 iterations run in any case (the driver).
bool stop_after(const EstimateState& state, int32_t t) {
  if (context.numpop < 2) return true;
  return state.H > 5.0f ? stop_ladder_b(state, t) : stop_ladder_c(state, t);
}

}  // namespace grelvantor
