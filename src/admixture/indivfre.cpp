// Cluster frequencies of the current individual's allele copies, each with part of the
// individual's own expected contribution taken out of the cluster totals (the locus share).
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "admixture/admixture_internal.h"
#include "admixture/copy_frequency_lanes.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {

namespace {

constexpr float kFloor = 1e-6f;
constexpr float kCeiling = 1.0f - 1e-6f;

// A stored copy frequency: the quotient in single precision, at least 1e-6 (an undefined one
// too). At a two-allele locus it also stays at most 1 - 1e-6, so that the frequency of the other
// allele, 1 minus it, stays positive for the update and the two-cluster likelihood.
float stored_frequency(double quotient, bool two_alleles) {
  const float x = static_cast<float>(quotient);
  if (!(x >= kFloor)) return kFloor;
  return two_alleles ? std::min(x, kCeiling) : x;
}

// The per-call inputs of one locus's removal.
struct LocusShare {
  int32_t n_last = 0;
  double w_last = -1.0;
  double s = 0.0;
  double P = 0.0;
};

// Copy frequencies of one locus l of class cls; columns j (and j + 1 for class 4). d1 and d2
// are the calling thread's work vectors of K doubles. KK is K when it is fixed at compile time
// (the common small K), 0 otherwise.
template <int KK>
void write_locus(int32_t l, int32_t cls, int32_t a1, int32_t a2, int32_t n, double r1, double r2,
                 std::vector<double>& d1, std::vector<double>& d2) {
  const int32_t K = KK > 0 ? KK : context.numpop;
  const AdmixVar& v = admixvar;
  const Array2<double>& fre = admixture.allelefre;
  const int32_t base = genotypes.alleleloc(l - 1);
  const double* q2 = v.q2.data();
  const double* S = v.locustotal.column(l);
  const int32_t j = v.fixedcol ? l - layout.mkl1 + 1 : v.locusloc(l) + 1;
  float* out = clusters.AlleleP.column(j);
  const bool two = n == 2;
  // d = r x pi(k, a): the copy weight times the chance that the copy of a came from cluster k,
  // pi(k, a) being proportional to q2(k) times the allele's frequency in cluster k.
  auto removal = [&](int32_t a, double r, std::vector<double>& d) {
    const double* freq = v.clusterfreq.column(a);
    double total = 0.0;
    for (int32_t k = 0; k < K; ++k) total += (d[static_cast<size_t>(k)] = q2[k] * freq[k]);
    const double scale = r / total;
    for (int32_t k = 0; k < K; ++k) d[static_cast<size_t>(k)] *= scale;
  };
  if (cls <= 2) {
    const int32_t a = base + a2;
    removal(a, cls == 2 ? 2.0 * r2 : r2, d1);
    for (int32_t k = 1; k <= K; ++k) {
      const double d = d1[static_cast<size_t>(k - 1)];
      out[k - 1] = stored_frequency((fre(k, a) - d) / (S[k - 1] - d), two);
    }
    return;
  }
  const int32_t x = base + a1, y = base + a2;
  removal(x, r1, d1);
  removal(y, r2, d2);
  bool removable = true;
  for (int32_t k = 0; k < K; ++k) {
    removable = removable && d2[static_cast<size_t>(k)] < S[k] - d1[static_cast<size_t>(k)];
  }
  float* second = cls == 4 ? clusters.AlleleP.column(j + 1) : nullptr;
  for (int32_t k = 1; k <= K; ++k) {
    const size_t m = static_cast<size_t>(k - 1);
    if (removable) {
      const double rest = S[m] - d1[m] - d2[m];
      out[k - 1] = stored_frequency((fre(k, x) - d1[m]) / rest, two);
      if (second != nullptr) second[k - 1] = stored_frequency((fre(k, y) - d2[m]) / rest, two);
    } else {
      out[k - 1] = stored_frequency(v.clusterfreq(k, x), two);
      if (second != nullptr) second[k - 1] = stored_frequency(v.clusterfreq(k, y), two);
    }
  }
}

// Puts a two-allele locus of class 1 to 3 into the lane batch (the inputs write_locus reads),
// computing the batch when it is full.
template <int KK>
void add_two_allele_locus(copy_lanes::Batch<KK>& b, int32_t l, int32_t cls, int32_t a1, int32_t a2,
                          double r1, double r2) {
  const AdmixVar& v = admixvar;
  const Array2<double>& fre = admixture.allelefre;
  const int32_t base = genotypes.alleleloc(l - 1);
  const double* S = v.locustotal.column(l);
  const int32_t j = v.fixedcol ? l - layout.mkl1 + 1 : v.locusloc(l) + 1;
  const int32_t m = b.n;
  const bool het = cls == 3;
  const int32_t x = base + (het ? a1 : a2), y = base + a2;
  const double* fx = v.clusterfreq.column(x);
  const double* fy = v.clusterfreq.column(y);
  const double* gx = fre.column(x);
  for (int32_t k = 0; k < KK; ++k) {
    b.fx[k][m] = fx[k];
    b.fy[k][m] = fy[k];
    b.gx[k][m] = gx[k];
    b.S[k][m] = S[k];
  }
  b.rx[m] = het ? r1 : cls == 2 ? 2.0 * r2 : r2;
  b.ry[m] = het ? r2 : 0.0;
  if (het) b.het |= 1u << m;
  b.out[m] = clusters.AlleleP.column(j);
  if (++b.n == copy_lanes::kWidth) copy_lanes::flush(b, v.q2.data());
}

}  // namespace

// Reads genotypes (numallele, maxnumallele), inbreeding.weight; writes admixvar.shareclass and
// nshareclass. Called by start_estimate on every process; no collective.
void number_share_classes() {
  AdmixVar& v = admixvar;
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  v.shareclass.resize(mkl1, mkl2, 0);
  std::map<std::pair<int32_t, double>, int32_t> ids;
  for (int32_t l = mkl1; l <= mkl2; ++l) {
    const int32_t n = genotypes.maxnumallele > 2 ? genotypes.numallele(l) : 2;
    const auto [at, added] = ids.try_emplace({n, inbreeding.weight(l)}, static_cast<int32_t>(ids.size()));
    v.shareclass(l) = at->second;
  }
  v.nshareclass = static_cast<int32_t>(ids.size());
}

// Reads admixture.allelefre and numgene; writes admixvar.clusterfreq and locustotal of the
// process's loci. Called by computeaf after each estimate (and by tests); threads: ompthd,
// locus l to thread (l - mkl1) mod team. No collective.
void refresh_frequency_cache() {
  const int32_t K = context.numpop;
  const GenotypeStore& g = genotypes;
  AdmixVar& v = admixvar;
  const Array2<double>& fre = admixture.allelefre;
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  if (v.clusterfreq.extent1() != K || v.clusterfreq.extent2() != fre.extent2()) {
    v.clusterfreq.resize(1, K, 1, fre.extent2());
  }
  if (v.locustotal.extent1() != K || v.locustotal.lo2() != mkl1 ||
      v.locustotal.extent2() != std::max(mkl2 - mkl1 + 1, 0)) {
    v.locustotal.resize(1, K, mkl1, mkl2);
  }
  auto run_loci = [&](int32_t tid, int32_t team) {
    for (int32_t l = mkl1 + tid; l <= mkl2; l += team) {
      const int32_t n = g.numallele(l);
      if (n < 2) continue;
      const int32_t base = g.alleleloc(l - 1);
      for (int32_t k = 1; k <= K; ++k) {
        const double S = n == 2 ? fre(k, base + 1) + fre(k, base + 2)
                                : admixture.numgene(g.locus3(l), k);
        v.locustotal(k, l) = S;
        for (int32_t a = base + 1; a <= base + n; ++a) v.clusterfreq(k, a) = fre(k, a) / S;
      }
    }
  };
  if (layout.ompthd >= 2) {
#pragma omp parallel num_threads(layout.ompthd)
    run_loci(par_thread_id(), par_team_size());
  } else {
    run_loci(0, 1);
  }
}

// Reads admixvar (il, locusloc, q2, fixedcol, hybridq, pwr125, clusterfreq, locustotal),
// admixture (allelefre),
// genotypes, moves.snp1, inbreeding (weight, indinb), clusters (allelefm, iallelefm) and options;
// writes the individual's columns of clusters.AlleleP and, once, admixvar.pwr125. Called by
// individual_step on every process; threads: ompthd, locus l to thread (l - mkl1) mod team.
// No collective.
void indivfre(int32_t i, int32_t own_size, const EstimateState& state) {
  const int32_t K = context.numpop;
  const GenotypeStore& g = genotypes;
  AdmixVar& v = admixvar;
  const int32_t scaling = options.Scaling;
  const int32_t prior = options.FrePrior;
  if (scaling == 0 && prior != 1 && !v.pwr125.allocated()) {
    v.pwr125.resize(0, 99);
    for (int32_t m = 0; m <= 99; ++m) v.pwr125(m) = std::pow(0.5 + 0.01 * m, 0.125);
  }
  const bool snp = options.AllSNP == 1;
  const bool multi = g.maxnumallele > 2;
  const bool hybrid_override = v.hybridq == 1 && inbreeding.indinb(i) < 0.0f;
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;

  auto run_loci = [&](int32_t tid, int32_t team) {
    std::vector<double> d1(static_cast<size_t>(K)), d2(d1);
    LocusShare memo;
    // The share and locus weight of each class once computed in this call (-1: not yet). A
    // share depends on nothing else here, so a locus of a class met before takes the value a
    // new computation would give.
    std::vector<std::pair<double, double>> known(static_cast<size_t>(v.nshareclass), {-1.0, 0.0});
    // Two-allele loci go eight at a time through the lane kernel for the common small K.
    copy_lanes::Batch<2> lanes2;
    copy_lanes::Batch<3> lanes3;
    copy_lanes::Batch<4> lanes4;
    for (int32_t l = mkl1 + tid; l <= mkl2; l += team) {
      const int32_t cls = v.il(l);
      if (cls < 1) continue;
      const int32_t n = multi ? g.numallele(l) : 2;
      const double w = inbreeding.weight(l);
      const int32_t base = g.alleleloc(l - 1);
      if (!(n == memo.n_last && std::abs(w - memo.w_last) <= 1e-4)) {
        const size_t id = static_cast<size_t>(v.shareclass(l));
        if (known[id].first >= 0.0) {
          memo = {n, w, known[id].first, known[id].second};
        } else {
        double s = locus_share(n, w, own_size, state);
        if (scaling > 0 && own_size > 4) s = std::min(1.25 * s, 0.8);
        if (hybrid_override) s = 1.0 - 0.5 / K;
        double P = s;
        if (scaling > 0) {
          P = s * std::pow(1.0 + 1.0 / n, 0.125);
        } else if (prior == 1 && n > 2) {
          P = s * std::pow(static_cast<double>(clusters.allelefm(base + 1)) + 1.0 / n, 0.125);
        }
        memo = {n, w, s, P};
        known[id] = {s, P};
        }
      }
      int32_t a1 = 0, a2 = 0;
      if (snp) {
        a1 = g.snpgtype(1, moves.snp1(l));
        a2 = g.snpgtype(2, moves.snp1(l));
      } else {
        a1 = g.indivgtype(1, l, i);
        a2 = g.indivgtype(2, l, i);
      }
      auto copy_weight = [&](int32_t a) {
        if (a <= 0) return 0.0;
        if (scaling > 0 || prior == 1) return memo.P;
        if (n == 2) return memo.s * v.pwr125(clusters.iallelefm(base + a));
        return memo.s * std::pow(1.0 / n + static_cast<double>(clusters.allelefm(base + a)), 0.125);
      };
      const double r1 = copy_weight(a1), r2 = copy_weight(a2);
      if (n == 2 && cls <= 3 && K >= 2 && K <= 4) {
        switch (K) {
          case 2: add_two_allele_locus(lanes2, l, cls, a1, a2, r1, r2); break;
          case 3: add_two_allele_locus(lanes3, l, cls, a1, a2, r1, r2); break;
          default: add_two_allele_locus(lanes4, l, cls, a1, a2, r1, r2); break;
        }
        continue;
      }
      switch (K) {
        case 2: write_locus<2>(l, cls, a1, a2, n, r1, r2, d1, d2); break;
        case 3: write_locus<3>(l, cls, a1, a2, n, r1, r2, d1, d2); break;
        case 4: write_locus<4>(l, cls, a1, a2, n, r1, r2, d1, d2); break;
        default: write_locus<0>(l, cls, a1, a2, n, r1, r2, d1, d2); break;
      }
    }
    copy_lanes::flush(lanes2, v.q2.data());
    copy_lanes::flush(lanes3, v.q2.data());
    copy_lanes::flush(lanes4, v.q2.data());
  };
  if (layout.ompthd >= 2) {
#pragma omp parallel num_threads(layout.ompthd)
    run_loci(par_thread_id(), par_team_size());
  } else {
    run_loci(0, 1);
  }
}

}  // namespace grelvantor
