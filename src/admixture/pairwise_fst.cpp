// Pairwise Fst between the clusters of a run (fstpop): on the diagonal each cluster's Fst against
// all clusters, above it the Fst between two clusters, from the estimate's cluster allele counts
// turned into smoothed frequencies, through heterozygosities with a small-sample correction c.
// While any value is negative the computation is repeated with c halved, up to ten passes,
// unless the clusters already had a negative Fst before the estimate.
//
// The heterozygosity sums are formed per thread (loci dealt out cyclically) and added in thread
// order, then summed over the processes, so every process ends with the same matrix.
#include <algorithm>
#include <string>
#include <vector>

#include "admixture/admixture_finish_internal.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "run/text.h"

namespace grelvantor {

namespace {

constexpr int32_t kMaxPasses = 10;

// One thread's sums: tot, clus[k-1], pair[(i-1)*K + j-1] for j < i.
struct HetSums {
  double tot = 0.0;
  std::vector<double> clus;
  std::vector<double> pair;
  void reset(int32_t K) {
    tot = 0.0;
    clus.assign(static_cast<size_t>(K), 0.0);
    pair.assign(static_cast<size_t>(K) * static_cast<size_t>(K), 0.0);
  }
};

// Adds the contributions of one locus of m alleles with smoothed counts P and totals S.
void add_locus(const double* S, const double* P, int32_t m, int32_t K, double c, HetSums& h) {
  if (m == 1) return;
  if (m == 0) {
    // No allele: every heterozygosity counts as 1.
    h.tot += 1.0;
    for (double& v : h.clus) v += 1.0;
    for (int32_t i = 2; i <= K; ++i)
      for (int32_t j = 1; j < i; ++j) h.pair[static_cast<size_t>((i - 1) * K + j - 1)] += 1.0;
    return;
  }
  const auto p = [&](int32_t a, int32_t k) { return P[static_cast<size_t>((k - 1) * m + a - 1)]; };
  double hom = 0.0;
  for (int32_t a = 1; a <= m; ++a) {
    double x = 0.0;
    for (int32_t k = 1; k <= K; ++k) x += p(a, k) / S[k - 1];
    x = (1.0 / K) * x;
    hom += x * x;
  }
  h.tot += 1.0 - hom;
  for (int32_t k = 1; k <= K; ++k) {
    const double s = S[k - 1];
    double num = 0.0;
    for (int32_t a = 1; a <= m; ++a) num += p(a, k) * (p(a, k) - c);
    h.clus[static_cast<size_t>(k - 1)] += 1.0 - num / (s * (s - c));
  }
  const double half = c / 2.0;
  for (int32_t i = 2; i <= K; ++i)
    for (int32_t j = 1; j < i; ++j) {
      const double T = S[i - 1] + S[j - 1];
      double num = 0.0;
      for (int32_t a = 1; a <= m; ++a) {
        const double Y = p(a, i) + p(a, j);
        num += Y * (Y - half);
      }
      h.pair[static_cast<size_t>((i - 1) * K + j - 1)] += 1.0 - num / (T * (T - half));
    }
}

std::string pass_prefix(int32_t pass) {
  const std::string number = itod(pass);
  return std::string(9 - number.size(), ' ') + number;
}

// The sums of one pass over this process's loci, completed over the processes. Thread t of a
// team of T takes the loci l with (l - mkl1 + 1) mod T = t.
void pass_sums(int32_t pass, double c, HetSums& total) {
  const int32_t K = context.numpop;
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  const Array2<float>& AlleleP = clusters.AlleleP;
  const std::string prefix = pass_prefix(pass);
  [[maybe_unused]] const int threads = layout.ompthd;
  std::vector<HetSums> part(static_cast<size_t>(std::max(threads, 1)));
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    const int t = par_thread_id();
    const int team = par_team_size();
    HetSums& h = part[static_cast<size_t>(t)];
    h.reset(K);
    std::vector<double> S(static_cast<size_t>(K)), P;
    for (int64_t l = mkl1 - 1 + (t == 0 ? team : t); l <= mkl2; l += team) {
      if ((l - mkl1) % 100000 == 0) {
#pragma omp critical(pairwise_fst_progress)
        screen_write("\r" + prefix + " " + itod(static_cast<int32_t>(l)));
      }
      const int32_t m = genotypes.numallele(l);
      P.resize(static_cast<size_t>(K) * static_cast<size_t>(std::max(m, 1)));
      if (m >= 2) smoothed_locus_counts(AlleleP, genotypes.alleleloc(l - 1), m, K, S.data(), P.data());
      add_locus(S.data(), P.data(), m, K, c, h);
    }
  }
  total.reset(K);
  for (const HetSums& h : part) {
    if (h.clus.empty()) continue;  // a thread the runtime did not start
    total.tot += h.tot;
    for (size_t k = 0; k < total.clus.size(); ++k) total.clus[k] += h.clus[k];
    for (size_t e = 0; e < total.pair.size(); ++e) total.pair[e] += h.pair[e];
  }
  screen_write("\r" + prefix + " " + options.cnumloci);
  if (layout.numthreads > 1) {
    par_allreduce_sum(std::span<double>(&total.tot, 1));
    par_allreduce_sum(std::span<double>(total.clus));
    par_allreduce_sum(std::span<double>(total.pair));
  }
}

// fstpop from the completed sums; true when every value on and above the diagonal is >= 0.
bool fill_fstpop(const HetSums& h) {
  const int32_t K = context.numpop;
  Array2<float>& F = admixture.fstpop;
  bool all_nonnegative = true;
  for (int32_t k = 1; k <= K; ++k) {
    float v = 0.0f;
    // Without any polymorphic locus there is no heterozygosity to compare: 0, not 0/0.
    if (partition.clustersize(k) > 0 && h.tot > 0.0) {
      const float quotient = static_cast<float>(h.clus[static_cast<size_t>(k - 1)] / h.tot);
      v = std::min(1.0f, 1.0f - quotient);
    }
    F(k, k) = v;
    all_nonnegative = all_nonnegative && v >= 0.0f;
  }
  for (int32_t i = 2; i <= K; ++i)
    for (int32_t j = 1; j < i; ++j) {
      float v = 0.0f;
      if (partition.clustersize(i) > 0 && partition.clustersize(j) > 0) {
        const double within = (h.clus[static_cast<size_t>(i - 1)] + h.clus[static_cast<size_t>(j - 1)]) * 0.5;
        const double x = 1.0 - (within + 1e-30) / (h.pair[static_cast<size_t>((i - 1) * K + j - 1)] + 1e-30);
        v = std::clamp(static_cast<float>(x), -1.0f, 1.0f);
      }
      F(j, i) = v;
      all_nonnegative = all_nonnegative && v >= 0.0f;
    }
  return all_nonnegative;
}

}  // namespace

// Reads AlleleP (final labels, K x nallallele), numallele, alleleloc, clustersize (final
// partition). Writes fstpop (diagonal and upper triangle). Called by finish_admixture on every
// process; three all-reduce sums per pass (several processes).
void pairwise_fst(float fst_min) {
  const int32_t K = context.numpop;
  screen_line("");
  screen_line("Computing pairwise Fst\n  Iterate Locus");
  Array2<float>& F = admixture.fstpop;
  if (!F.allocated() || F.extent1() != K || F.extent2() != K) F.resize(1, K, 1, K);
  HetSums sums;
  double c = 0.7375;
  for (int32_t pass = 1; pass <= kMaxPasses; ++pass, c *= 0.5) {
    pass_sums(pass, c, sums);
    const bool all_nonnegative = fill_fstpop(sums);
    // A run whose clusters had a negative Fst already keeps its first values.
    if (fst_min < 0.0f || all_nonnegative) break;
  }
  screen_line("");
}

}  // namespace grelvantor
