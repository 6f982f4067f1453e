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

// For now: one iteration at K = 1, otherwise a stop once the iteration's mean squared change
// falls to the starting tolerance.
bool stop_after(const EstimateState&, int32_t t) {
  if (context.numpop < 2) return true;
  return admixture.Tol[static_cast<size_t>(t)] <= admixture.Tol[0];
}

}  // namespace grelvantor
