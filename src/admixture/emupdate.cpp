// The admixture update of one individual: a short inner iteration on its proportions with the
// cluster frequencies of its allele copies fixed. Each pass adds the prior counts and the
// expected copies from each cluster over the known loci (summed over the processes), turns the
// counts into a new vector with an extrapolated step, and rejects a vector whose largest entry
// leaves the individual's own cluster.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "admixture/admixture_internal.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "admixture/wide_registers.h"

namespace grelvantor {

namespace {

constexpr double kTiny = 1e-19;

// The listed loci as the E-step reads them: copy frequencies gathered into contiguous columns
// of allelep2 (and allelep3 for the second copy of a class-4 locus), weighted when locus
// weighting is on.
struct ListedLoci {
  int32_t KL2 = -1, KL3 = -1;  // segment 1: 0..KL2 (classes 1-2), segment 2: KL2+1..KL3
  bool weighted = false;
  bool snp = false;            // classes follow from the segment: 2, then 3
  const float* p2 = nullptr;   // allelep2 column 0
  const float* p3 = nullptr;   // allelep3 column KL2+1 (may be null)
  const float* w2 = nullptr;   // weight2(0)
  const int8_t* cls = nullptr; // il2(0)
  int64_t stride = 0;          // K
  const float* rows = nullptr; // SNP data: the same frequencies cluster by cluster, row k at
                               // rows + k (KL3 + 1), for the eight-lane kernel
};

// The cluster-major copy of allelep2 for SNP data, rewritten for each individual.
std::vector<float>& snp_rows() {
  static std::vector<float> rows;
  return rows;
}

// Sizes the kept arrays of the listed loci and points d at them; the positions are filled by
// gather_positions, block by block on the threads that read them.
ListedLoci prepare_listed_loci() {
  const int32_t K = context.numpop;
  AdmixVar& v = admixvar;
  ListedLoci d;
  d.KL2 = v.NL23[0] - 1;
  d.KL3 = v.NL23[0] + v.NL23[1] - 1;
  d.weighted = inbreeding.weightdif > static_cast<double>(0.35f);
  d.snp = options.AllSNP == 1;
  d.stride = K;
  const bool with_p3 = !d.snp && v.lasthom < 0 && d.KL3 > d.KL2;
  // The kept arrays grow to cover positions 0..KL3 and never shrink.
  const int64_t cols = std::max(d.KL3, 0);
  auto covers = [&](const auto& a) { return a.allocated() && a.lo2() == 0 && a.hi2() >= cols; };
  auto covers1 = [&](const auto& a) { return a.allocated() && a.lo() == 0 && a.hi() >= cols; };
  if (v.allelep2.extent1() != K || !covers(v.allelep2)) v.allelep2.resize(1, K, 0, cols);
  if (with_p3 && (v.allelep3.extent1() != K || !covers(v.allelep3))) v.allelep3.resize(1, K, 0, cols);
  if (d.weighted && !covers1(v.weight2)) v.weight2.resize(0, cols);
  if (!d.snp && !covers1(v.il2)) v.il2.resize(0, cols);
  const int64_t ncols = static_cast<int64_t>(d.KL3) + 1;
  std::vector<float>& rows = snp_rows();
  if (d.snp) rows.resize(static_cast<size_t>(ncols) * static_cast<size_t>(K));
  d.p2 = v.allelep2.data();
  d.p3 = with_p3 ? v.allelep3.data() : nullptr;
  d.w2 = d.weighted ? v.weight2.data() : nullptr;
  d.cls = d.snp ? nullptr : v.il2.data();
  d.rows = d.snp ? rows.data() : nullptr;
  return d;
}

// gather_positions for SNP data, whose listed loci have one column each and no class array: the
// same values from a loop that keeps every pointer in hand. KK: K when fixed at compile time, 0
// otherwise.
template <int KK, bool Weighted>
void gather_snp_positions(const ListedLoci& d, int64_t first, int64_t last) {
  const int32_t K = KK > 0 ? KK : context.numpop;
  AdmixVar& v = admixvar;
  const int32_t mkl1 = layout.mkl1;
  const int64_t ncols = static_cast<int64_t>(d.KL3) + 1;
  const float* column1 = clusters.AlleleP.column(1);
  const int32_t* locus = &v.locus(mkl1);
  const int32_t* locusloc = &v.locusloc(mkl1);
  const double* weight = Weighted ? &inbreeding.weight(mkl1) : nullptr;
  float* weight2 = Weighted ? v.weight2.data() : nullptr;
  const bool fixedcol = v.fixedcol;
  float* rows = snp_rows().data();
  float* p2 = v.allelep2.data();
  for (int64_t j = first; j <= last; ++j) {
    const int32_t at = locus[j] - mkl1;
    const int64_t col = fixedcol ? at : locusloc[at];  // from column 1
    const float* src = column1 + col * K;
    float* dst = p2 + j * K;
    if constexpr (Weighted) {
      const float w = static_cast<float>(weight[at]);
      weight2[j] = w;
      for (int32_t k = 0; k < K; ++k) dst[k] = w * src[k];
    } else {
      for (int32_t k = 0; k < K; ++k) dst[k] = src[k];
    }
    for (int32_t k = 0; k < K; ++k) rows[k * ncols + j] = dst[k];
  }
}

// Gathers the listed positions first..last from AlleleP into the kept arrays. Any thread; a
// position is written only here.
void gather_positions(const ListedLoci& d, int64_t first, int64_t last) {
  if (d.snp) {
    auto gather = [&]<int KK>() {
      if (d.weighted) {
        gather_snp_positions<KK, true>(d, first, last);
      } else {
        gather_snp_positions<KK, false>(d, first, last);
      }
    };
    switch (d.stride) {
      case 2: gather.template operator()<2>(); return;
      case 3: gather.template operator()<3>(); return;
      case 4: gather.template operator()<4>(); return;
      default: gather.template operator()<0>(); return;
    }
  }
  const int32_t K = context.numpop;
  AdmixVar& v = admixvar;
  const int32_t mkl1 = layout.mkl1;
  const Array2<float>& ap = clusters.AlleleP;
  const int64_t ncols = static_cast<int64_t>(d.KL3) + 1;
  float* rows = snp_rows().data();
  float* p2 = v.allelep2.data();
  float* p3 = d.p3 != nullptr ? v.allelep3.data() : nullptr;
  for (int64_t j = first; j <= last; ++j) {
    const int32_t l = v.locus(mkl1 + static_cast<int32_t>(j));
    const int64_t col = v.fixedcol ? l - mkl1 + 1 : v.locusloc(l) + 1;
    const float w = d.weighted ? static_cast<float>(inbreeding.weight(l)) : 1.0f;
    if (d.weighted) v.weight2(j) = w;
    const float* src = ap.column(col);
    float* dst = p2 + j * K;
    for (int32_t k = 0; k < K; ++k) dst[k] = d.weighted ? w * src[k] : src[k];
    if (d.snp) {
      for (int32_t k = 0; k < K; ++k) rows[static_cast<size_t>(k * ncols + j)] = dst[k];
    }
    if (!d.snp) v.il2(j) = v.lasthom >= 0 ? (j <= v.lasthom ? 2 : 3) : v.il(l);
    // Only a class-4 locus has a second column; the other loci of segment 2 never read one.
    if (p3 != nullptr && j > d.KL2 && v.il(l) == 4) {
      const float* src2 = ap.column(col + 1);
      float* dst2 = p3 + j * K;
      for (int32_t k = 0; k < K; ++k) dst2[k] = d.weighted ? w * src2[k] : src2[k];
    }
  }
}

// Expected copies from each cluster over the listed positions first..last, added into counts.
// Every term of cluster k carries the factor qd(k), so the terms are summed without it and
// multiplied by it once at the end (equal to R6 up to rounding). Dense (all K clusters, KK the
// number of clusters when it is fixed at compile time, 0 otherwise) or sparse (the active
// clusters act[0..nact-1] only).
template <int KK, bool Dense>
void expected_copies(const ListedLoci& d, int64_t first, int64_t last, const double* qd,
                     const int32_t* act, int32_t nact, double* counts, double* acc) {
  const int32_t K = KK > 0 ? KK : static_cast<int32_t>(d.stride);
  const int32_t n = Dense ? K : nact;
  auto cluster = [&](int32_t m) { return Dense ? m : act[m]; };
  for (int32_t m = 0; m < n; ++m) acc[cluster(m)] = 0.0;
  for (int64_t j = first; j <= last; ++j) {
    const float* p1 = d.p2 + j * K;
    const double w = d.weighted ? static_cast<double>(d.w2[j]) : 1.0;
    const int32_t cls = d.snp ? (j <= d.KL2 ? 2 : 3) : d.cls[j];
    double s1 = 0.0;
    for (int32_t m = 0; m < n; ++m) s1 += static_cast<double>(p1[cluster(m)]) * qd[cluster(m)];
    if (cls <= 2) {
      const double f = cls * w / (s1 + kTiny);
      for (int32_t m = 0; m < n; ++m) acc[cluster(m)] += static_cast<double>(p1[cluster(m)]) * f;
      continue;
    }
    // Both copies' sums from one division: w/a = w b/(a b) and w/b = w a/(a b).
    double s2 = 0.0;
    if (cls == 3) {
      for (int32_t m = 0; m < n; ++m) s2 += (w - static_cast<double>(p1[cluster(m)])) * qd[cluster(m)];
      const double a = s1 + kTiny, b = s2 + kTiny;
      const double r = w / (a * b);
      const double f1 = b * r, f2 = a * r;
      for (int32_t m = 0; m < n; ++m) {
        const double p = p1[cluster(m)];
        acc[cluster(m)] += p * f1 + (w - p) * f2;
      }
    } else {
      const float* p2 = d.p3 + j * K;
      for (int32_t m = 0; m < n; ++m) s2 += static_cast<double>(p2[cluster(m)]) * qd[cluster(m)];
      const double a = s1 + kTiny, b = s2 + kTiny;
      const double r = w / (a * b);
      const double f1 = b * r, f2 = a * r;
      for (int32_t m = 0; m < n; ++m) {
        acc[cluster(m)] += static_cast<double>(p1[cluster(m)]) * f1 +
                           static_cast<double>(p2[cluster(m)]) * f2;
      }
    }
  }
  for (int32_t m = 0; m < n; ++m) counts[cluster(m)] += acc[cluster(m)] * qd[cluster(m)];
}

// The dense kernel for one segment of SNP data, whose class is fixed by the segment (Cls 2:
// homozygotes, Cls 3: heterozygotes), with K = KK clusters known at compile time, read from the
// cluster-major copy. Locus first + j goes to lane j mod 8 of eight running sums per cluster,
// which are added in lane order at the end: the terms are those of expected_copies, and the
// result depends on the positions of the block alone, whichever form below computes it.
constexpr int kLanes = 8;

// The terms of one lane: the expected copies of each cluster at one locus, without the factor
// qd(k).
template <int KK, int Cls>
[[gnu::always_inline]] inline void snp_locus_terms(const double (&p)[KK], double w,
                                                   const double* qd, double (&add)[KK]) {
  double s1 = 0.0;
  for (int k = 0; k < KK; ++k) s1 += p[k] * qd[k];
  if constexpr (Cls == 2) {
    const double f = (static_cast<double>(Cls) * w) / (s1 + kTiny);
    for (int k = 0; k < KK; ++k) add[k] = p[k] * f;
  } else {
    double s2 = 0.0;
    for (int k = 0; k < KK; ++k) s2 += (w - p[k]) * qd[k];
    const double a = s1 + kTiny, b = s2 + kTiny;
    const double r = w / (a * b);
    const double f1 = b * r, f2 = a * r;
    for (int k = 0; k < KK; ++k) add[k] = p[k] * f1 + (w - p[k]) * f2;
  }
}

template <int KK, int Cls>
void snp_lanes_plain(const ListedLoci& d, int64_t first, int64_t last, const double* qd,
                     double (&acc)[KK][kLanes]) {
  const int64_t ncols = static_cast<int64_t>(d.KL3) + 1;
  for (int64_t j = first; j <= last; ++j) {
    const int m = static_cast<int>((j - first) % kLanes);
    double p[KK], add[KK];
    for (int k = 0; k < KK; ++k) p[k] = static_cast<double>(d.rows[k * ncols + j]);
    const double w = d.weighted ? static_cast<double>(d.w2[j]) : 1.0;
    snp_locus_terms<KK, Cls>(p, w, qd, add);
    for (int k = 0; k < KK; ++k) acc[k][m] += add[k];
  }
}

template <int KK, int Cls>
__attribute__((target("avx512f,avx512dq,avx512vl"))) void snp_lanes_avx512(
    const ListedLoci& d, int64_t first, int64_t last, const double* qd, double (&out)[KK][kLanes]) {
  const int64_t ncols = static_cast<int64_t>(d.KL3) + 1;
  const float* row[KK];
  __m512d q[KK], acc[KK];
  for (int k = 0; k < KK; ++k) {
    row[k] = d.rows + k * ncols;
    q[k] = _mm512_set1_pd(qd[k]);
    acc[k] = _mm512_setzero_pd();
  }
  const __m512d tiny = _mm512_set1_pd(kTiny);
  const __m512d copies = _mm512_set1_pd(static_cast<double>(Cls));
  // (The merge form of the widening: the plain form draws a false uninitialised warning.)
  const __m512d zero = _mm512_setzero_pd();
  for (int64_t j = first; j <= last; j += kLanes) {
    const int64_t left = last - j + 1;
    const __mmask8 used =
        left >= kLanes ? __mmask8{0xFF} : static_cast<__mmask8>((1u << left) - 1u);
    __m512d p[KK];
    for (int k = 0; k < KK; ++k) {
      p[k] = _mm512_mask_cvtps_pd(zero, 0xFF, _mm256_maskz_loadu_ps(used, row[k] + j));
    }
    const __m512d w = d.weighted
                          ? _mm512_mask_cvtps_pd(zero, 0xFF, _mm256_maskz_loadu_ps(used, d.w2 + j))
                          : _mm512_set1_pd(1.0);
    __m512d s1 = _mm512_setzero_pd();
    for (int k = 0; k < KK; ++k) s1 = _mm512_add_pd(s1, _mm512_mul_pd(p[k], q[k]));
    if constexpr (Cls == 2) {
      const __m512d f = _mm512_div_pd(_mm512_mul_pd(copies, w), _mm512_add_pd(s1, tiny));
      for (int k = 0; k < KK; ++k) {
        acc[k] = _mm512_mask_add_pd(acc[k], used, acc[k], _mm512_mul_pd(p[k], f));
      }
    } else {
      __m512d s2 = _mm512_setzero_pd();
      for (int k = 0; k < KK; ++k) s2 = _mm512_add_pd(s2, _mm512_mul_pd(_mm512_sub_pd(w, p[k]), q[k]));
      const __m512d a = _mm512_add_pd(s1, tiny), b = _mm512_add_pd(s2, tiny);
      const __m512d r = _mm512_div_pd(w, _mm512_mul_pd(a, b));
      const __m512d f1 = _mm512_mul_pd(b, r), f2 = _mm512_mul_pd(a, r);
      for (int k = 0; k < KK; ++k) {
        const __m512d add =
            _mm512_add_pd(_mm512_mul_pd(p[k], f1), _mm512_mul_pd(_mm512_sub_pd(w, p[k]), f2));
        acc[k] = _mm512_mask_add_pd(acc[k], used, acc[k], add);
      }
    }
  }
  for (int k = 0; k < KK; ++k) _mm512_storeu_pd(out[k], acc[k]);
}

template <int KK, int Cls>
void snp_expected_copies(const ListedLoci& d, int64_t first, int64_t last, const double* qd,
                         double* counts, bool wide = wide_registers_available()) {
  double acc[KK][kLanes] = {};
  if (wide) {
    snp_lanes_avx512<KK, Cls>(d, first, last, qd, acc);
  } else {
    snp_lanes_plain<KK, Cls>(d, first, last, qd, acc);
  }
  for (int k = 0; k < KK; ++k) {
    double total = 0.0;
    for (int m = 0; m < kLanes; ++m) total += acc[k][m];
    counts[k] += total * qd[k];
  }
}

template <int KK>
void snp_expected_copies_in(const ListedLoci& d, int64_t first, int64_t last, const double* qd,
                            double* counts) {
  if (last <= d.KL2) {
    snp_expected_copies<KK, 2>(d, first, last, qd, counts);
  } else {
    snp_expected_copies<KK, 3>(d, first, last, qd, counts);
  }
}

// The kernel for K clusters: fixed sizes for the common small K.
void expected_copies_any(const ListedLoci& d, int64_t first, int64_t last, const double* qd,
                         const std::vector<int32_t>& act, bool dense, double* counts, double* acc) {
  const auto nact = static_cast<int32_t>(act.size());
  if (!dense) {
    expected_copies<0, false>(d, first, last, qd, act.data(), nact, counts, acc);
    return;
  }
  // SNP blocks lie within one segment (the E-step cuts each segment on its own).
  if (d.snp) {
    switch (d.stride) {
      case 2: snp_expected_copies_in<2>(d, first, last, qd, counts); return;
      case 3: snp_expected_copies_in<3>(d, first, last, qd, counts); return;
      case 4: snp_expected_copies_in<4>(d, first, last, qd, counts); return;
      default: break;
    }
  }
  switch (d.stride) {
    case 2: expected_copies<2, true>(d, first, last, qd, act.data(), nact, counts, acc); break;
    case 3: expected_copies<3, true>(d, first, last, qd, act.data(), nact, counts, acc); break;
    case 4: expected_copies<4, true>(d, first, last, qd, act.data(), nact, counts, acc); break;
    default: expected_copies<0, true>(d, first, last, qd, act.data(), nact, counts, acc); break;
  }
}

template <int KK>
void snp_segment_copies_of(const ListedLoci& d, int32_t cls, int64_t first, int64_t last,
                           const double* qd, double* counts, bool wide) {
  if (cls == 2) {
    snp_expected_copies<KK, 2>(d, first, last, qd, counts, wide);
  } else {
    snp_expected_copies<KK, 3>(d, first, last, qd, counts, wide);
  }
}

// R6: the E-step, in T blocks per segment, one run of the estimate's team: thread b takes block
// b of both segments into partial b, and the partials are added into P in block order, so the
// counts depend on T alone. With `gather` set each thread first gathers the positions of its own
// blocks (the first pass of an individual); later passes read what the same thread gathered.
void e_step(const ListedLoci& d, int32_t T, bool gather, const Array1<double>& qd,
            const std::vector<int32_t>& act, bool dense, Array1<double>& P) {
  const int32_t K = context.numpop;
  // Each thread's vectors start on a cache line of their own.
  const size_t stride = (static_cast<size_t>(K) + 7) / 8 * 8;
  static std::vector<double> partials, scratch;
  partials.assign(static_cast<size_t>(T) * stride, 0.0);
  scratch.assign(partials.size(), 0.0);
  par_team_run(T, [&](int b, int) {
    double* counts = partials.data() + static_cast<size_t>(b) * stride;
    double* pq = scratch.data() + static_cast<size_t>(b) * stride;
    const IndexBlock s1 = thread_block(0, d.KL2, b, T);
    const IndexBlock s2 = thread_block(d.KL2 + 1, d.KL3, b, T);
    for (const IndexBlock& blk : {s1, s2}) {
      if (blk.first > blk.last) continue;
      if (gather) gather_positions(d, blk.first, blk.last);
      expected_copies_any(d, blk.first, blk.last, qd.data(), act, dense, counts, pq);
    }
  });
  for (int32_t b = 0; b < T; ++b) {
    const double* counts = partials.data() + static_cast<size_t>(b) * stride;
    for (int32_t k = 1; k <= K; ++k) P(k) += counts[k - 1];
  }
}

int32_t first_largest(const Array1<double>& x) {
  int32_t best = 1;
  for (int64_t k = 2; k <= x.hi(); ++k) {
    if (x(k) > x(best)) best = static_cast<int32_t>(k);
  }
  return best;
}

}  // namespace

void snp_segment_copies(int32_t K, int32_t cls, const float* rows, int64_t ncols,
                        const float* weights, int64_t first, int64_t last, const double* qd,
                        bool wide, double* counts) {
  ListedLoci d;
  d.KL2 = d.KL3 = static_cast<int32_t>(ncols - 1);
  d.snp = true;
  d.weighted = weights != nullptr;
  d.w2 = weights;
  d.rows = rows;
  d.stride = K;
  wide = wide && wide_registers_available();
  switch (K) {
    case 2: snp_segment_copies_of<2>(d, cls, first, last, qd, counts, wide); break;
    case 3: snp_segment_copies_of<3>(d, cls, first, last, qd, counts, wide); break;
    default: snp_segment_copies_of<4>(d, cls, first, last, qd, counts, wide); break;
  }
}

// Reads admixvar (locus, NL23, lasthom, fixedcol, il, priorpop), clusters.AlleleP, partition,
// inbreeding, options and state; writes q, qd, qs, switched and the kept work arrays of
// admixvar. Called by individual_step on every process for the same individual; each pass
// makes a barrier and a sum of K doubles (only with more than one process).
void emupdate(int32_t i, const EstimateState& state, int32_t& switched, Array1<double>& qd,
              Array1<float>& q, Array1<double>& qs) {
  const int32_t K = context.numpop;
  const int32_t N = options.numindiv;
  const int32_t own = partition.ClusterID(i);
  const ListedLoci listed = prepare_listed_loci();
  bool gathered = false;
  // Threads only for a slice of more than 500 loci per process, and no more than give each a
  // block worth handing out.
  const int32_t T = static_cast<float>(options.NumLoci) / static_cast<float>(layout.numthreads) > 500.0f
                        ? locus_threads(layout.mkl2 - layout.mkl1 + 1, locus_threading.e_step)
                        : 1;
  const int32_t maxit = state.Fbar > 0.005f ? 20 : 30;
  static Array1<double> P, A, pn, cand;
  if (P.size() != K) {
    P.resize(1, K);
    A.resize(1, K);
    pn.resize(1, K);
    cand.resize(1, K);
  }
  std::vector<int32_t> act;
  double prev = 999999.0;
  int32_t stall = 0;
  for (int32_t it = 1;; ++it) {
    if (layout.numthreads > 1) par_barrier();
    // R2: has the vector settled?
    double rel = 0.0, qdmax = 0.0, step = 0.0;
    for (int32_t k = 1; k <= K; ++k) {
      const double qk = q(k);
      rel += std::abs(qd(k) - qk) / ((std::abs(qd(k)) + std::abs(qk)) * 0.5 + 1e-5);
      qdmax = std::max(qdmax, qd(k));
      step = std::max(step, std::abs(qd(k) - qs(k)));
    }
    const double crit = rel / K;
    if (crit < 1e-5) return;
    if (it > 1 && state.Fbar > 0.01f && qdmax > 0.999) return;
    if (std::abs(crit - prev) / std::abs(prev + crit) < 1e-8) {
      if (++stall > 2) return;
    } else {
      stall = 0;
    }
    prev = crit;
    if (it > 5 && step <= static_cast<double>(1e-4f)) return;

    // R3-R5.
    double ss = 0.0;
    for (int32_t k = 1; k <= K; ++k) {
      q(k) = static_cast<float>(qd(k));
      ss += qd(k) * qd(k);
    }
    const double S1 = 1.0 - ss;
    prior_counts(i, state, qd, ss, S1, P);
    act.clear();
    for (int32_t k = 1; k <= K; ++k) {
      if (qd(k) >= 1e-7) act.push_back(k - 1);
    }
    const bool dense = K < 2 * static_cast<int32_t>(act.size());
    // R6, R7.
    e_step(listed, T, !gathered, qd, act, dense, P);
    gathered = true;
    if (layout.numthreads > 1) par_allreduce_sum(P.span());

    // U1, U2.
    if (state.nNonEmpty < K) {
      for (int32_t k = 1; k <= K; ++k) {
        if (partition.clustersize(k) <= 0) P(k) = 0.0;
      }
    }
    if (state.leftstart == 1) {
      double E = sharpening_divisor(i, state, qd, q, P, S1);
      if (K > 5 && admixvar.hybridq == 1 && inbreeding.indinb(i) < 0.0f) E = 1.0;
      if (state.Fbar < 0.001f && state.Fbar * state.H > 1.0f) E = 5.0 * E;
      double m = std::numeric_limits<double>::max();
      for (int32_t k = 1; k <= K; ++k) {
        if (state.nNonEmpty == K || partition.clustersize(k) > 0) m = std::min(m, P(k));
      }
      for (int32_t k = 1; k <= K; ++k) {
        if (state.nNonEmpty == K || partition.clustersize(k) > 0) P(k) -= m / E;
      }
    }
    // U3. Counts that give no direction (none positive, or not finite) leave the individual
    // as it entered this pass.
    double Pmax = P(1);
    for (int32_t k = 2; k <= K; ++k) Pmax = std::max(Pmax, P(k));
    if (!(Pmax > 0.0) || !std::isfinite(Pmax)) return;
    for (int32_t k = 1; k <= K; ++k) P(k) = std::max(P(k), 1e-8 * Pmax);

    // U4: extrapolation factors.
    const int32_t nstep = state.Fbar > 0.01f ? 32 : state.Fbar > 0.001f ? 16 : state.Fbar > 0.0001f ? 8 : 4;
    const double steps = std::round(std::sqrt(std::max(S1, 0.0)) * nstep);
    const int32_t n = std::isfinite(steps) ? static_cast<int32_t>(std::min(steps, 1e6)) : 0;
    float F = std::pow(0.995f, static_cast<float>(state.Iter * it)) + 1.0f;
    if (state.Iter == 1) F = F * std::sqrt(static_cast<float>(K));
    double total = 0.0;
    for (int32_t k = 1; k <= K; ++k) {
      P(k) = std::max(P(k), 0.0);
      total += P(k);
      // The smallest power F^e, e = 1..n+1, that lifts P(k) to Pmax; F^(n+2) when none does.
      float power = F;
      for (int32_t e = 1; e <= n + 1 && P(k) * static_cast<double>(power) < Pmax; ++e) power *= F;
      A(k) = static_cast<double>(power);
    }
    if (!(total > 0.0) || !std::isfinite(total)) return;

    // U5, U6: candidate and the new vector.
    double sum = 0.0;
    int32_t neg = 0, best = 0;
    for (int32_t k = 1; k <= K; ++k) {
      pn(k) = P(k) / total;
      cand(k) = (qs(k) > qd(k)) == (qd(k) > pn(k)) ? pn(k) * A(k) - (A(k) - 1.0) * qd(k) : pn(k);
      sum += cand(k);
      if (cand(k) < 0.0) ++neg;
      if (cand(k) >= 0.0 && (best == 0 || cand(k) > cand(best))) best = k;
    }
    if (K > 20 && neg > 0 && static_cast<float>(neg) < 0.05f * static_cast<float>(K)) {
      for (int32_t k = 1; k <= K; ++k) {
        if (cand(k) >= 0.0) continue;
        sum += 1e-7 - cand(k);
        cand(k) = 1e-7;
      }
    }
    double mn = cand(1);
    for (int32_t k = 1; k <= K; ++k) {
      qs(k) = qd(k);
      mn = std::min(mn, cand(k));
    }
    if (best == 0) best = first_largest(cand);
    if (mn > 1e-8 && best == own) {
      for (int32_t k = 1; k <= K; ++k) qd(k) = cand(k) / sum;
    } else {
      for (int32_t k = 1; k <= K; ++k) qd(k) = pn(k);
    }

    // U7: floor and own-cluster check.
    int32_t tiny = 0;
    for (int32_t k = 1; k <= K; ++k) {
      if (qd(k) < static_cast<double>(1e-6f)) ++tiny;
    }
    if ((K <= 5 && state.admixmode != 1) || K == 6 || (K >= 7 && tiny >= 3)) {
      const double delta = 0.0001 / K;
      double s = 0.0;
      for (int32_t k = 1; k <= K; ++k) {
        if (state.nNonEmpty == K || partition.clustersize(k) > 0) qd(k) += delta;
        s += qd(k);
      }
      for (int32_t k = 1; k <= K; ++k) qd(k) /= s;
    }
    if (first_largest(qd) != own) {
      switched = 1;
      for (int32_t k = 1; k <= K; ++k) qd(k) = q(k);
    }
    // U8.
    if (static_cast<float>(state.nlow) > 0.5f * static_cast<float>(N) && q(own) > 0.995f) return;
    if (it + 1 > maxit) return;
  }
}

}  // namespace grelvantor
