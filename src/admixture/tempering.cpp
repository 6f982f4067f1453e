// The tempering exponents of the frequency re-estimate: before the cluster counts are taken the
// proportions are raised element by element to an exponent (above 1 sharpens each individual
// towards its main cluster, below 1 flattens it), chosen by a fixed tree over K, the mean cluster
// Fst, the harmonic mean cluster size, the share of negatively inbred individuals, the
// missing-data rate and the allelic richness; a weakly structured start is pre-sharpened once.
// Single precision throughout, as the rules are written.
#include <algorithm>
#include <cmath>

#include "admixture/admixture_internal.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {

namespace {

// Raises x to the integer power t by repeated multiplication in single precision, and gives 1 when
// t is 0 or less. For example fpow(0.9, 3) = 0.729, so a factor 1 - fpow(0.9, t) starts at 0 at t
// = 0 and grows towards 1, and the rules below use it to phase a term in over the iterations.
float fpow(float x, int32_t t) {
  float r = 1.0f;
  for (int32_t e = 0; e < t; ++e) r *= x;
  return r;
}

// One snapshot of the run's measures, filled once per call by tempering_schedule and read by every
// group rule. t is the iteration, F the mean cluster Fst, H the harmonic mean cluster size and R =
// 1/H. He is H times the non-missing share 1 - m, A is the mean allele count, nn the number of
// negatively inbred individuals, Qo the mean own-cluster proportion and w the q3_sign argument.
struct TreeInputs {
  int32_t t, K, N, nn, mode, Smax;
  float F, H, R, He, m, A, Qo, w, Fmin;
  double F0, F3;
  bool lowfst;
};

// Rule for K <= 2. The branches are tried in order and the first match returns, so mode 1 always
// takes K2d. For example K2d with F = 0.005 and H = 9 gives 1.35 + 0.2 * (0.35 - 0.1) = 1.40.
float group_k2(const TreeInputs& x) {
  const int32_t t = x.t;
  const float F = x.F, H = x.H, R = x.R;
  const float N = static_cast<float>(x.N), nn = static_cast<float>(x.nn);
  auto K2d = [&] {
    const float base = F >= 0.004f ? 1.35f : (nn < 0.5f * N ? 1.4f : 1.25f);
    return base + 0.2f * (0.35f - 1.0f / (H + 1.0f));
  };
  auto K2c = [&] {
    const float a = F < 0.01f && H < 12.0f ? 1.3f : 1.35f + 0.2f * (0.35f - 1.0f / (H + 1.0f));
    return a - 2.0f / (H + 2.0f) - (F < 0.0025f ? 0.2f : 0.0f) - 1.0f / static_cast<float>(t + 4);
  };
  if (x.mode == 1) return K2d();
  if (F < 0.001f || x.F0 > 0.045) {
    const float c = F > 0.025f && x.He < 5.0f && H > 20.0f ? 1.0f : (F > 0.01f ? 1.05f : 1.1f);
    const float y = F * H > 0.5f ? 0.25f : 0.35f;
    // At t = 0 the last term is 0, so the exponent starts at c + 1 - 2/A; with A = 4 and c = 1.1
    // that is 1.6. It then rises by up to 0.5R + y.
    return c + 1.0f - 2.0f / x.A + (0.5f * R + y) * (1.0f - fpow(0.9f, t));
  }
  if ((F > 0.005f && nn > 0.95f * N) || x.nn == x.N || F > 0.02f) {
    const float v = H < 75.0f ? 1.0f : (H < 125.0f ? 0.5f : 0.125f);
    return (H < 10.5f ? 1.15f : 1.2f) - std::min(std::sqrt(v * R), 0.5f) * fpow(0.95f - 0.5f * R, t);
  }
  if ((nn > 0.65f * N && F < 0.002f) || (nn > 0.3f * N && F > 0.003f) || F > 0.01f) return K2c();
  if (F <= 0.002f) return K2d();
  float e1 = F >= 0.004f ? 1.05f : (nn < 0.5f * N ? 1.1f : 0.95f);
  if (e1 < 1.0f && H > 10.0f) e1 += 0.3f * (0.35f - 1.0f / (H + 1.0f)) * (1.0f - fpow(0.9f, t));
  return e1;
}

// Rule for K == 3. In mode 1 the exponent decays from 0.5/A + 1.15 by 0.95^t but never drops below
// c. With A = 2.5 it starts at 1.35, and by t = 10 the decayed value 1.35 * 0.599 ≈ 0.81 has
// fallen under c, so c is the result.
float group_k3(const TreeInputs& x) {
  const int32_t t = x.t;
  const float F = x.F, H = x.H, A = x.A;
  if (x.mode == 1) {
    const float c = F * H >= 0.025f || H < 12.0f ? 1.15f : 1.125f;
    return std::max(c, (0.5f / A + 1.15f) * fpow(0.95f, t));
  }
  if (H > 9.0f) {
    return (F > 0.0025f ? 1.2f : 1.1f) + 0.25f * (1.0f - 5.0f * x.R) - 1.0f / static_cast<float>(t + 2);
  }
  if (F < 0.005f && H > 5.0f) {
    const float c = F < 0.0025f ? 1.2f : 1.35f;
    const float y = F < 0.001f ? 0.915f : (F < 0.0025f ? 0.95f : 0.975f);
    return std::max(0.8f, std::min(1.0f / (1.5f * fpow(y, t)), c - 0.2f * x.m));
  }
  if (A > 2.5f && x.F0 < 0.001) return 1.0f + 0.5f / A;
  if (F * H > 0.075f) return 1.15f + 0.5f / A - fpow(0.8f, t + 1);
  return std::max(1.35f * fpow(0.95f, t), 0.975f + 0.5f / A);
}

// Rule for K == 4. For example mode 2 with H = 10 (R = 0.1) at t = 1 gives 0.05 + 1.5 - 0.5 =
// 1.05, and the value climbs towards 1.55 as t grows.
float group_k4(const TreeInputs& x) {
  const int32_t t = x.t;
  const float F = x.F, H = x.H, R = x.R;
  if (x.mode == 1 && H > 15.0f) return 1.3f;
  if (x.mode == 1 && F > 0.015f) return 1.25f;
  if (x.mode == 2 && H > 5.0f) return 0.5f * R + 1.5f - 5.0f / static_cast<float>(t + 9);
  if (H > 9.0f) {
    const float base = F < 0.006f ? 1.3f : (F < 0.015f ? 1.25f : 1.2f);
    return base + 0.65f * (1.0f - 8.0f * R) - 0.25f / static_cast<float>(t + 1);
  }
  return 0.6f * (1.0f - 0.9f / x.A) + 0.8f - 0.5f / static_cast<float>(t + 5);
}

// Rule for K == 5. Only mode 2 with H > 5 is checked before hybridq, so every other run with
// hybridq == 1 ends in the second branch.
float group_k5(const TreeInputs& x, int32_t hybridq) {
  const int32_t t = x.t;
  const float F = x.F, H = x.H, R = x.R, A = x.A;
  const float tf = static_cast<float>(t);
  if (x.mode == 2 && H > 5.0f) {
    if (F * H < 0.065f) return std::max(0.85f, 1.3f - std::pow(3.0f / (tf + 9.0f), 0.75f));
    return 1.0f - 1.0f / (tf + 9.0f) + R;
  }
  const float nn = static_cast<float>(x.nn), N = static_cast<float>(x.N);
  if ((nn > 0.25f * N && F < 0.001f) || hybridq == 1) {
    return (F < 0.001f && H > 25.0f ? 1.2f : 1.1f) + 0.25f * (1.0f - fpow(0.95f, t));
  }
  if (x.mode == 1 && x.w > 0.0f) {
    float v = 0.0f;
    if (F > 0.02f) {
      v = H > 5.0f ? 1.1f + 0.45f * (1.0f - 4.0f * R) : 1.0f;
    } else {
      const float r = 0.75f / A;
      v = 0.15f - r * r + (H > 5.0f ? 1.2f - R : 1.1f);
    }
    return v - 0.5f / (tf + 2.0f);
  }
  if (x.mode == 2 && A > 10.5f && x.F3 > 0.1) return 0.9f + 0.5f * (1.0f - 1.0f / (tf + 1.0f));
  if (x.mode == 2 && x.w > 0.0f) return F * H > 0.05f ? 1.35f - 0.5f / (tf + 2.0f) : 1.15f;
  if (x.m > 0.5f && x.He < 8.0f && F > 0.01f) return F < 0.1f && F * x.He > 0.125f ? 1.1f : 0.95f;
  if (F < 0.001f || (H < 15.0f && x.F0 > 0.05)) return 1.0f - std::sqrt(0.5f * R);
  return 1.75f - std::sqrt(2.5f / (tf + 3.0f)) + 0.25f * (1.0f - 4.0f * R);
}

// Shared fallback of group_k6_up for K <= 9. A call with t == 0 recounts IMISS from mislocdist
// over j = max(N - 2K, 1) … N - 1; every other call reads the stored count.
float rule_v(const TreeInputs& x) {
  const int32_t t = x.t;
  const float F = x.F, H = x.H, R = x.R;
  const float tf = static_cast<float>(t);
  if (t == 0) {
    int32_t sum = 0;
    for (int32_t j = std::max(x.N - 2 * x.K, 1); j <= x.N - 1; ++j) sum += inbreeding.mislocdist(j);
    tempering.IMISS = sum;
  }
  if (x.m > 0.5f && x.He < 8.0f && F > 0.1f && tempering.IMISS >= 2) return 0.95f;
  if (H > 9.0f) {
    if (F * H < 0.075f) return std::max(0.85f, 1.3f - std::pow(3.0f / (tf + 9.0f), 0.75f));
    return 1.0f - 1.0f / (tf + 9.0f) + R;
  }
  if (x.K >= 7 && F > 0.003f) {
    if (static_cast<float>(x.nn) / static_cast<float>(x.N) > 0.7f) {
      return 1.2f - std::sqrt(0.5f / (tf + 2.0f));
    }
    return 1.25f - 0.5f / (tf + 2.0f);
  }
  if (F > 0.001f) return (H >= 6.0f ? 1.15f : 1.05f) + 0.25f * (1.0f - 4.0f * R) - 0.15f / (tf + 2.0f);
  return 1.1f + 0.5f * (1.0f - 4.0f * R) - std::pow(0.5f / (tf + 2.0f), 0.25f);
}

// Group K >= 6; -1 when no rule gives an exponent.
float group_k6_up(const TreeInputs& x) {
  // Mode 1 gives -1 when H < 6, or when H >= 10 unless more than a fifth of the individuals are
  // negatively inbred and F < 0.005. Otherwise -1 comes only from the A > 2.2 branch, when F0 <=
  // 0.05 and H >= 25. tempering_schedule later replaces this -1 or keeps it.
  const int32_t t = x.t, K = x.K;
  const float F = x.F, H = x.H, R = x.R, A = x.A;
  const float tf = static_cast<float>(t);
  if (x.mode == 1) {
    if ((H > 15.0f && F > 0.005f) || F > 0.015f) {
      const float c = F * H > 1.0f ? 1.25f : (F > 0.015f ? 1.2f : 1.05f);
      return 0.2f * (0.25f - 1.0f / (H + 1.0f)) + c - 0.25f * fpow(0.95f, t);
    }
    if (H >= 10.0f && !(static_cast<float>(x.nn) / static_cast<float>(x.N) > 0.2f && F < 0.005f)) {
      return -1.0f;
    }
    if (H < 6.0f) return -1.0f;
    if (H < 10.0f) {
      const float c = A > 4.0f && F * H < 0.035f ? 0.85f : 1.1f;
      const float r = 0.75f / A;
      return 0.15f - r * r + c - std::pow(1.0f / (tf + 5.0f), 0.85f);
    }
    return (K >= 10 && H > 20.0f ? 1.2f : 1.1f) - std::pow(0.5f / (tf + 2.0f), 0.7f);
  }
  if (A > 2.2f) {
    if (x.F0 <= 0.05 && H >= 25.0f) return -1.0f;
    return 0.95f + 0.45f / (A - 1.0f) +
           (1.0f - fpow(0.7f, t)) * std::pow(2.0f / A, 2.5f - 1.0f / static_cast<float>(K));
  }
  if (K <= 9) {
    if (x.F0 > 0.2 || x.lowfst || F > 0.025f) return rule_v(x);
    if (x.F0 < 0.05 && F > 0.01f) {
      const float c = K < 7 ? (F > 0.02f ? 1.05f : 1.25f) : (H > 30.0f ? 1.15f : 1.1f);
      return std::max(c, fpow(0.95f, t) + 0.35f);
    }
    if (x.F0 < 0.05) {
      return H > 9.0f ? 1.0f - 1.0f / (tf + 9.0f) + R : 1.2f - std::sqrt(0.15f / (tf + 2.0f));
    }
    if (H > 9.0f) return 1.0f - 1.0f / (tf + 9.0f) + R;
    return 0.85f * (1.0f - std::min(H, 10.0f) * R) + (K >= 8 && F < 0.01f ? 1.0f : 1.25f) -
           0.5f * fpow(0.95f, t);
  }
  const float nn = static_cast<float>(x.nn), N = static_cast<float>(x.N);
  if (nn > 0.2f * N && F < 0.005f) {
    if (H > 9.0f) return (F > 0.0025f ? 0.9f : 1.0f) + R - 1.0f / (tf + 9.0f);
    return (H < 6.0f ? 1.35f : 1.25f) - std::sqrt(0.5f / (tf + 2.0f));
  }
  if (H > 9.0f) return F * H < 0.25f ? 1.1f - 0.5f / (tf + 2.0f) : 1.0f - 1.0f / (tf + 9.0f) + 0.5f * R;
  if (F <= 0.005f) return 0.85f;
  if (F < 0.008f) return 1.1f - 0.5f / (tf + 2.0f);
  if (F < 0.025f) {
    return (H > 6.0f ? 1.065f : 1.1f) + 0.15f - std::pow(0.5f / (tf + 2.0f), 0.25f * R + 0.6f);
  }
  return 1.85f - std::pow(0.85f / (tf + 2.0f), 0.25f * R + 0.6f);
}

}  // namespace

// Reads options (Scaling, numindiv), inbreeding (meaninb, missfre, numnegf, indinbsd,
// mislocdist), genotypes (avgna, nallallelet), partition.ClusterID, admixture (popfst(:, t-1),
// Tol(t)), admixvar.hybridq and the state; writes the kept values (HIGHSTRUCT at t = 0, NUPDATE,
// IMISS) and, when the pre-sharpening fires, admixture.indivq. Called by computeaf on every
// process before its locus loop; no collective.
TemperingExponents tempering_schedule(const EstimateState& state, int32_t t, float q3_sign,
                                      int32_t mode) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  Array2<float>& q = admixture.indivq;
  // Value-initialised, so any field the assignments below skip is zero.
  TreeInputs x{};
  x.t = t;
  x.K = K;
  x.N = N;
  x.nn = inbreeding.numnegf;
  x.mode = mode;
  x.Smax = state.maxsize;
  x.F = state.Fbar;
  x.H = state.H;
  x.R = 1.0f / state.H;
  x.m = inbreeding.missfre;
  x.He = (1.0f - x.m) * state.H;
  x.A = genotypes.avgna;
  x.w = q3_sign;
  x.Fmin = state.FSTMAXMIN[1];
  x.F0 = inbreeding.indinbsd[0];
  x.F3 = inbreeding.indinbsd[3];
  x.lowfst = state.lowfst == 1;
  float own = 0.0f;
  for (int32_t i = 1; i <= N; ++i) own += q(partition.ClusterID(i), i);
  // Qo is taken before any pre-sharpening below, so the rules see the unsharpened proportions of
  // this call.
  x.Qo = own * (1.0f / static_cast<float>(N));

  // Set only when t == 0 and kept for later iterations. For example L = 1000 and H = 10 give 5 /
  // sqrt(5000) ≈ 0.0707. A near-zero Fbar gives 2, which the F > HIGHSTRUCT test further down then
  // never passes.
  if (t == 0) {
    const double L = genotypes.nallallelet;
    tempering.HIGHSTRUCT =
        static_cast<double>(state.Fbar) > 1e-5
            ? 5.0f / std::sqrt(0.5f * static_cast<float>(L) * state.H)
            : 2.0f;
  }
  // Never above -0.01. H = 20 gives -0.025, while H = 100 gives -0.01 rather than -0.005.
  const float FisLow = std::min(-0.5f / state.H, -0.01f);
  TemperingExponents ex;
  // B decides the path. When it is true only e2 is set and the tree, e1 and the NUPDATE count are
  // skipped.
  ex.B = options.Scaling >= 1 || inbreeding.meaninb > 0.1f || state.Fisbar < FisLow;

  // Before iteration 9 the forced-update count is reset on each call, so it can only build up from
  // t = 9 on.
  if (t < 9) tempering.NUPDATE = 0;
  float b = 1.0f;
  // b is the Fst measure for the pre-sharpening test. At t = 0 it is the state's Fbar; for t = 2 …
  // 19 with Tol(t) < 1e-7 it is the mean of the previous iteration's cluster Fst. Both cases need
  // Qo < 0.9, and otherwise b stays 1 and nothing is sharpened.
  if (t < 1 && x.Qo < 0.9f) {
    b = x.F;
  } else if (t >= 2 && t <= 19 && admixture.Tol[static_cast<size_t>(t)] < 1e-7 && x.Qo < 0.9f) {
    float sum = 0.0f;
    for (int32_t k = 1; k <= K; ++k) sum += admixture.popfst(k, t - 1);
    b = sum / static_cast<float>(K);
  }
  // Each column is raised to e0 = 1 + 60/(t + 10) (7 at t = 0) and rescaled to sum 1. For example
  // (0.6, 0.4) becomes about (0.945, 0.055). These sharpened values stay in indivq for the
  // frequency re-estimate.
  if (b < 1e-4f) {
    ex.e0 = 1.0f + 60.0f / static_cast<float>(t + 10);
    for (int32_t i = 1; i <= N; ++i) {
      float* col = q.column(i);
      float sum = 0.0f;
      for (int32_t k = 0; k < K; ++k) sum += (col[k] = std::pow(col[k], ex.e0));
      const float r = 1.0f / sum;
      for (int32_t k = 0; k < K; ++k) col[k] = col[k] * r;
    }
  }

  if (ex.B) {
    const float A = x.A;
    float s = static_cast<float>(state.maxsize) > 20.0f * x.H ? 1.5f : 1.4f;
    if (x.F < 0.005f) s -= 0.2f;
    if (A > 2.0f && x.m > 0.5f) s -= 0.1f;
    if (x.H < 6.0f) s += 0.25f - 0.5f / A;
    // Worked example with F = 0.01, K = 3, H = 10, A = 3, small m and maxsize <= 200: s = 1.4 and
    // the first term is 1.1 - 0.01^0.35 ≈ 0.90. The second term adds 0.7 * (1 - 0.95^t), so e2
    // runs from 0.90 at t = 0 towards 1.60.
    ex.e2 = std::max(1.1f - std::pow(std::max(x.F, 0.0f), 0.35f), 0.7f) +
            (s - 0.5f - 0.8f / static_cast<float>(K + 1)) * (1.0f - fpow(0.95f, t));
    return ex;
  }
  // Once NUPDATE has reached 4 this branch fires on every later call, because each call raises the
  // count again. For example H = 10 gives e1 = 1.85 - 0.2 = 1.65.
  if (tempering.NUPDATE >= 4 ||
      (t >= 11 && K >= 5 && x.H > 15.0f / static_cast<float>(K) + 7.0f && x.Qo < 0.75f)) {
    ++tempering.NUPDATE;
    ex.e1 = 1.85f - 2.0f * x.R;
  } else if (K <= 2) {
    ex.e1 = group_k2(x);
  } else if (K == 3) {
    ex.e1 = group_k3(x);
  } else if (K == 4) {
    ex.e1 = group_k4(x);
  } else if (K == 5) {
    ex.e1 = group_k5(x, admixvar.hybridq);
  } else {
    ex.e1 = group_k6_up(x);
  }
  // Replaces a -1 from group_k6_up. hybridq == 1 gives 1.25; otherwise F above HIGHSTRUCT gives
  // the ramp. For example t = 0, K = 6 and m = 0 give f = 1 and 1 + (0.35 - 0.25) = 1.1. In the
  // remaining cases -1 is returned unchanged.
  if (ex.e1 < 0.0f && admixvar.hybridq == 1) {
    ex.e1 = 1.25f;
  } else if (ex.e1 < 0.0f && x.F > tempering.HIGHSTRUCT) {
    const float f = x.Qo < 0.8f && K >= 7 ? 1.5f - 3.0f / static_cast<float>(K) : 1.0f;
    ex.e1 = 1.0f + f * (0.35f - 0.5f / (0.5f * static_cast<float>(t) + 2.0f)) * (1.0f - x.m);
  }
  return ex;
}

}  // namespace grelvantor
