// The two ladders of the update of one individual: the prior counts with which each pass
// starts its E-step, and the divisor of the sharpening that subtracts part of the smallest
// count once the estimate has left its symmetric start. Fixed rules over the sample's figures,
// the iteration and the update mode; every process evaluates them alike.
#include <algorithm>
#include <cmath>

#include "admixture/admixture_internal.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"

namespace grelvantor {

namespace {

double widened(float x) { return static_cast<double>(x); }

float fpow(float x, int32_t t) {
  float r = 1.0f;
  for (int32_t e = 0; e < t; ++e) r *= x;
  return r;
}

}  // namespace

// Reads partition (ClusterID, clustersize, Fst), inbreeding (indgtype, gsamemis, anygtypemis,
// indinb, meaninb, numnegf), genotypes.nallallelet, options, sample.PopFlag, layout.numthreads,
// admixvar.priorpop and the state. Every process alike (the counts are scaled by 1/numthreads
// so that the sum over the processes counts them once); no collective.
void prior_counts(int32_t i, const EstimateState& state, const Array1<double>& qd, double ss,
                  double S1, Array1<double>& P) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  const int32_t c = partition.ClusterID(i);
  const double A = genotypes.nallallelet;
  const double L = options.NumLoci;
  const double D = A - L;
  const double Fst_c = partition.Fst(c);
  const int32_t size_c = partition.clustersize(c);
  const double P_threads = layout.numthreads;
  const float Fbar = state.Fbar, H = state.H;

  // Steps 1-7: the prior proper, or 1/K on the own cluster when it is off.
  const bool prior_on = !(widened(state.FSTMAXMIN[0]) < state.fstceiling || D <= 2.0 * K);
  if (!prior_on) {
    P.fill(0.0);
    P(c) = 1.0 / K;
  } else {
    const double g = inbreeding.anygtypemis > 0 ? inbreeding.indgtype(0, i) : inbreeding.gsamemis;
    const double base = 1.0 / ((A - 0.5 * g) * K) + (0.25 / A) * g;
    const double prior = admixvar.priorpop(c);
    const bool flat = Fst_c < state.fstceiling || state.Iter <= 2 ||
                      A <= std::sqrt(static_cast<double>(N) * K);
    for (int32_t k = 1; k <= K; ++k) {
      P(k) = flat ? base + prior * S1 : base + prior * (ss - 1.0 / K) * std::sqrt(1.0 - qd(k));
    }
    if (options.Scaling > 0) {
      const double a = (1.0 / size_c + 1.0) * (1.0 - std::max(Fst_c, 0.0));
      P(c) = P(c) * (K * a * a + 1.0);
    }
    const int32_t flag = options.PopFlagQ == 1 ? sample.PopFlag(i) : options.PopFlagQ;
    if (flag == 1) P(c) = 100.0 * P(c);
    if (K >= 5) {
      const float richness = 0.2f * std::log(static_cast<float>(A) + 1.0f);
      P(c) = P(c) + (1.0 / K) * (std::exp(-1.0 / K) * std::log(static_cast<double>(K)) +
                                 static_cast<double>(richness));
    }
  }
  // Step 8 (reached when the prior is off or K >= 5): very many clusters and a small own
  // cluster skip the flat share of step 9 and go to step 10; step 9 goes on to step 10 only
  // when K >= 40.
  const bool skip_flat = (!prior_on || K >= 5) && K >= 50 && 2 * K >= size_c;
  if (!skip_flat) {
    double t = 0.0;
    if (D > 2.0 * L || static_cast<float>(K) > 0.5f * static_cast<float>(D)) {
      t = widened(std::pow(1.0f / static_cast<float>(K), 0.85f));
    } else {
      const double s = size_c;
      const double r = 2.0 / (s + 2.0) + 1.0;
      const double K2 = static_cast<double>(K) * K;
      t = (r * r * 0.125 * K / (D + 0.125 * K) + K2 / (N * s + K2)) /
          widened(std::log10(static_cast<float>(D + 10.0)));
    }
    for (int32_t k = 1; k <= K; ++k) P(k) += t;
  }
  if ((skip_flat || K >= 40) && L > 100) {
    const float h = state.admixmode == 1 ? H : 1.0f;
    const float x = std::sqrt(static_cast<float>(L)) * static_cast<float>(K) * h;
    P(c) = P(c) + (3 - state.admixmode) * ss * std::log(widened(x));
  }
  if (inbreeding.indinb(i) < 0.0f && (K <= 9 || Fbar >= 0.005f || H <= 20.0f)) P.fill(0.0);
  const float x = static_cast<float>(K) * static_cast<float>(L) * H;
  if (Fbar * std::sqrt(x) > 1.5f) {
    const float term = std::sqrt(10.0f * std::abs(Fbar)) / std::sqrt(static_cast<float>(K));
    const float lnL = std::log(static_cast<float>(L)) + 2.0f;
    const float later = 2.0f - std::pow(0.8f, static_cast<float>(state.Iter));
    P(c) = P(c) + widened(term) * ss * ss * widened(lnL) * widened(later);
  }
  if (layout.numthreads > 1) {
    for (int32_t k = 1; k <= K; ++k) P(k) = P(k) * (1.0 / P_threads);
  }
  if (options.Scaling == 0) {
    const double nn = inbreeding.numnegf;
    if (state.Fisbar < state.FisFloor || inbreeding.meaninb > 0.1f) {
      P(c) = P(c) + std::pow(A, 0.25) / P_threads;
    } else if ((options.FrePrior == 1 && Fbar < 0.0005f &&
                static_cast<float>(nn) / static_cast<float>(N) > 0.35f) ||
               (K < 3 && H > 75.0f) ||
               (K <= 5 && Fbar > 0.001f && (A > 1000 || size_c > 100))) {
      for (int32_t k = 1; k <= K; ++k) P(k) = 1.05 * P(k);
    }
  } else {
    const float qc = static_cast<float>(qd(c));
    const double b = Fbar >= 0.01f ? widened(qc * qc) : 1.0;
    P(c) = P(c) + (b / P_threads) * std::pow(A, (options.Scaling + 1) * 0.04);
  }
}

// Reads partition (ClusterID, clustersize), inbreeding.indinbsd(0) and the state; q is the
// single-precision vector of the pass, qd the double one, P the counts after step U1. With
// K = 1 the two-cluster rows serve, without a second cluster's share.
double sharpening_divisor(int32_t i, const EstimateState& state, const Array1<double>& qd,
                          const Array1<float>& q, const Array1<double>& P, double S1) {
  const int32_t K = context.numpop;
  const int32_t c = partition.ClusterID(i);
  const int32_t t = state.Iter;
  const float Fbar = state.Fbar, H = state.H;
  const double ib = inbreeding.indinbsd[0];
  const bool mode1 = state.admixmode == 1;
  const double own = qd(c);
  if (K <= 2) {
    if (Fbar / H < 1e-6f && state.Q0[static_cast<size_t>(t)] < widened(0.9f)) {
      return widened((fpow(0.95f, t) + 1.0f) * 150.0f);
    }
    const float gap = K == 2 ? std::abs(q(1) - q(2)) : 0.0f;
    return widened(2.5f * H * fpow(0.95f, t) +
                   std::sqrt(H + 100.0f) * (gap > 0.3f ? 225.0f : 125.0f));
  }
  if (K == 3) {
    if (mode1) return 1200.0;
    if (Fbar / H >= 1e-5f) return ib < widened(0.18f) ? 800.0 : 600.0;
    if (Fbar < 0.001f && Fbar * H > 1.0f) return widened((fpow(0.95f, t) + 1.0f) * 50.0f);
    return q(c) > 0.75f ? 50.0 : 250.0;
  }
  if (K == 4) {
    if (mode1) {
      double sum = 0.0, largest = P(1);
      for (int32_t k = 1; k <= K; ++k) {
        sum += P(k);
        largest = std::max(largest, P(k));
      }
      return 0.75 * sum > largest ? 500.0 : 1000.0;
    }
    if (Fbar > 0.002f && ib < widened(0.18f)) return 500.0;
    if (Fbar < 0.001f && Fbar * H > 1.0f) return 40.0 * (1.0 - own) * (1.0 - own) + 20.0;
    return 200.0 * (1.0 - own) * (1.0 - own) + 100.0;
  }
  if (K == 5) {
    const double E0 = mode1 || ib >= widened(0.05f) ? 50.0 : 90.0;
    if (Fbar >= 0.001f) return E0;
    return E0 * std::pow(own, widened((1.0f - fpow(0.975f, t)) * 0.5f));
  }
  if (mode1 && own < widened(0.5f)) {
    return partition.clustersize(c) * K * (1.0 - own) * (1.0 - own) +
           (ib < widened(0.2f) && H > 125.0f ? 16.5 : 4.5);
  }
  if (K >= 10) {
    const double z = (1.0 - 1.0 / partition.clustersize(c)) * S1;
    return widened((1.0f - fpow(0.95f, t)) * 50.0f) + 100.0 * z * z;
  }
  if (ib > widened(0.2f)) return widened((1.0f - fpow(0.95f, t - 1)) * 100.0f + 100.0f);
  if (ib > widened(0.05f)) return widened((1.0f - fpow(0.95f, t - 1)) * 50.0f + 50.0f);
  return 50.0;
}

}  // namespace grelvantor
