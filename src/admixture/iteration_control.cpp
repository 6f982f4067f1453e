// Per-iteration control of the admixture iteration: before the individuals are revised it
// sharpens weakly structured samples, notes when the proportions have left their symmetric
// start, restarts the estimate when the own-cluster shares collapse, sets the prior weights of
// the update, chooses the update mode, adapts the two step factors of the copy frequencies,
// counts the confident individuals and may re-initialise the proportions at iteration 2.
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

float own_share(int32_t i) { return admixture.indivq(partition.ClusterID(i), i); }

// Rule 1: raise the proportions of the not yet confident individuals a little.
void sharpen_weak_structure(const EstimateState& s) {
  if (!(s.Fbar < 0.005f && s.H > 10.0f)) return;
  const int32_t K = context.numpop;
  for (int32_t i = 1; i <= options.numindiv; ++i) {
    if (own_share(i) > 0.9f) continue;
    float* q = admixture.indivq.column(i);
    double sum = 0.0;
    for (int32_t k = 0; k < K; ++k) sum += (q[k] = std::pow(q[k], 1.005f));
    const float r = 1.0f / static_cast<float>(sum);
    for (int32_t k = 0; k < K; ++k) q[k] = q[k] * r;
  }
}

// Rule 2: has any individual left the pattern of the start values?
void note_left_start(EstimateState& s) {
  if (s.leftstart != 0) return;
  const int32_t K = context.numpop;
  const int32_t G = static_cast<int32_t>(std::lround(10.0 / K)) + (s.FSTMAXMIN[0] < 0.0025f ? 5 : 2);
  if (s.Iter >= G) {
    const float r = own_share(1);
    for (int32_t i = 1; i <= options.numindiv; ++i) {
      const float own = own_share(i);
      bool left = std::abs(r - own) > 0.05f;
      if (!left && K > 1) {
        const float* q = admixture.indivq.column(i);
        const float smallest = *std::min_element(q, q + K);
        left = std::abs((1.0f - own) / static_cast<float>(K - 1) - smallest) > 0.05f;
      }
      if (left) {
        s.leftstart = 1;
        return;
      }
    }
    return;
  }
  if (s.Fbar < 0.001f && s.H > 1000.0f && s.Iter > 1) {
    for (int32_t t = 1; t < s.Iter; ++t) {
      if (!(admixture.Tol[static_cast<size_t>(t)] < 1e-9)) return;
    }
    s.leftstart = 1;
  }
}

// Rule 6: the prior weights of the update.
void set_prior_weights(const EstimateState& s) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  const float L = static_cast<float>(genotypes.nallallelet - options.NumLoci);
  const double c1 = 0.0025f * L / std::log(static_cast<float>(K) + 1.718f);
  const double c2 = -(0.5 + 0.0001 * static_cast<double>(L)) / K;
  const double Fmax = std::abs(static_cast<double>(s.FSTMAXMIN[0]));
  for (int32_t k = 1; k <= K; ++k) {
    double b = s.QOther;
    if (s.Iter != 1) {
      b = 1.0;
      for (int32_t i = 1; i <= N; ++i) b = std::min(b, static_cast<double>(admixture.indivq(k, i)));
    }
    // A share outside [0, 1] (an unusable start value) would turn the factor below into nonsense.
    b = std::clamp(b, 0.0, 1.0);
    const double fst = partition.Fst(k);
    if (fst >= s.fstceiling && s.Iter > 2) {
      admixvar.priorpop(k) = c2;
    } else {
      const double r = 1.0 - std::max(fst, 0.0) / (Fmax + 1e-9);
      const double f = 1.0 - 2.0 * b;
      const double f2 = f * f, f4 = f2 * f2;
      admixvar.priorpop(k) = std::max(c1 * r * r, 1.0 / K) * (f4 * f4);
    }
  }
}

// Rule 8: the update mode of the iteration; y and z are the counts of rule 7.
int32_t choose_mode(const EstimateState& s, double y, double z) {
  const int32_t K = context.numpop;
  const auto& I = inbreeding.indinbsd;
  const double c3 = 1.4f + 0.15f * std::log(static_cast<float>(K));
  const double kc = K == 2 ? 10.5 : (K == 3 ? 1.9 : 3.0);
  const int32_t n1 = s.NADMIX[1], n2 = s.NADMIX[2];
  const double avgna = genotypes.avgna;
  const bool counted = s.Q3[1] > 0.0f;
  const bool A =
      counted &&
      (c3 * z < y || (K > 10 && (c3 * s.Q4[2] < s.Q4[1] || n1 > 3))) &&
      (I[2] > 0.925 || I[1] < 0.075 || (K > 10 && I[1] < 0.11) || (K > 19 && I[1] < 0.28) ||
       (I[2] + 0.1 < I[1] && genotypes.nallallelet < 4 * options.NumLoci && K > 4) ||
       (kc * z < y && z > 0.001));
  if (A && !((n1 > 10 && n2 > 10) || (avgna > 2.1 && I[3] > 0.2))) return 1;
  if (avgna > 2.1 && y > 2.0 * z && I[3] < 0.01) return 1;
  if (s.Iter > 20 && K > 10 && n1 > 0.7 * s.Iter) return 1;
  if ((I[4] > 0.5 / options.numindiv && s.Iter <= 50) || s.FisFloor > s.Fisbar) {
    if (s.H > 1.25f * static_cast<float>(K) || (s.Iter > 8 && n1 > 2 * n2)) return 1;
  }
  return admixvar.hybridq == 1 ? 1 : 2;
}

// Rule 9: the second factor of the copy frequencies.
void adapt_qfloor(EstimateState& s) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  if (!(s.Fbar <= 1.0f / s.H && s.Iter > 1 && s.admixmode == 2 && s.inbflag)) return;
  double sum = 0.0, sum2 = 0.0;
  for (int32_t i = 1; i <= N; ++i) {
    const float* q = admixture.indivq.column(i);
    const double m = *std::min_element(q, q + K);
    sum += m;
    sum2 += m * m;
  }
  const double a = sum / N;
  const double d = std::sqrt(std::abs(sum2 / N - a * a));
  const double v = 1.5 * a > d && a > std::max(0.125 / K, 1e-5) ? std::max(0.5 * s.qfloor, 1.0 / K)
                                                                : s.qfloor;
  const double H = s.H;
  const double e = H < 20 ? std::pow(1.0 - 1.0 / H, 10) + 0.06 : 1.5;
  s.qfloor = std::max(std::pow(1.0 / K, e), 0.95 * v);
}

// Rule 11: start again from the start values when few individuals are confident.
void reinitialise(EstimateState& s) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  const double n = N;
  if (!(s.Iter == 2 && s.nlow >= 0.5 * n && s.nsure < 0.25 * n)) return;
  if (8 * K > N && !(s.nsure < 0.05 * n)) return;
  // With one non-empty cluster there is no other cluster to share the rest.
  s.QOther = s.nNonEmpty > 1 ? (1.0f - s.QMain) / static_cast<float>(s.nNonEmpty - 1) : 0.0f;
  Array2<float>& q = admixture.indivq;
  q.fill(s.QOther);
  for (int32_t k = 1; k <= K; ++k) {
    if (partition.clustersize(k) > 0) continue;
    for (int32_t i = 1; i <= N; ++i) q(k, i) = 0.0f;
  }
  for (int32_t i = 1; i <= N; ++i) {
    if (inbreeding.anygtypemis > 0 && inbreeding.indgtype(0, i) == options.NumLoci) {
      for (int32_t k = 1; k <= K; ++k) q(k, i) = 1.0f / static_cast<float>(K);
    } else {
      q(partition.ClusterID(i), i) = s.QMain;
    }
  }
}

}  // namespace

// Reads partition, inbreeding, genotypes, options, admixture (indivq, Tol); writes the state,
// admixture.indivq (rules 1, 4, 11) and admixvar.priorpop. Called by ComputeQ on every process
// at the start of each iteration; no collective.
void emindvar(EstimateState& s) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  sharpen_weak_structure(s);
  note_left_start(s);

  double m = 0.0;
  for (int32_t i = 1; i <= N; ++i) m += own_share(i);
  m /= N;
  const size_t t = static_cast<size_t>(s.Iter);
  s.Q0[t] = m;
  if (s.Iter > 1 && s.restartbudget > 0.05 && static_cast<double>(s.QMain) - 0.15 >= m) {
    s.restartbudget = 0.25 * s.restartbudget;
    setinitialq(s.QOther, s.QMain, s.Fbar, s.H);
    s.fstceiling = 0.1 * s.fstceiling;
    s.Q0[t] = s.QMain;
    m = s.QMain;
  }
  if (K >= 10 && s.Iter > 1 && s.Q0[t - 1] > m && m < 0.1) s.qstep = 0.5 * s.qstep;
  set_prior_weights(s);

  double y = 0.0, z = 0.0;
  const double ib = inbreeding.indinbsd[0];
  if ((s.H > 8.0f && ib < static_cast<double>(0.065f)) || ib < static_cast<double>(0.01f)) {
    const float md = static_cast<float>(m);
    const float threshold = md - 0.0125f * md;
    for (int32_t i = 1; i <= N; ++i) {
      if (own_share(i) > threshold) {
        y += 1.0;
      } else {
        z += 1.0;
      }
    }
    s.Q3[2] = static_cast<float>(y);
    s.Q3[3] = static_cast<float>(z);
    s.Q4[1] += static_cast<float>(y);
    s.Q4[2] += static_cast<float>(z);
    s.Q3[1] = 1.0f;
    if (1.35 * z < y && y <= 1.5 * z && s.Fbar < 0.0085f && s.H < 30.0f) {
      y = 2.0 * z;
      s.Q3[2] = static_cast<float>(y);
    }
  } else {
    s.Q3[1] = -1.0f;
  }
  s.admixmode = choose_mode(s, y, z);
  ++s.NADMIX[static_cast<size_t>(s.admixmode)];
  adapt_qfloor(s);

  s.nsure = 0;
  if (s.Iter != 1) {
    for (int32_t i = 1; i <= N; ++i) s.nsure += own_share(i) > 0.95f ? 1 : 0;
  }
  reinitialise(s);
}

}  // namespace grelvantor
