// Cluster frequencies of the current individual's allele copies, each with part of the
// individual's own expected contribution taken out of the cluster totals (the locus share).
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Two loci whose weights differ by no more than this share one locus share, whatever their
// classes: a locus takes the share last computed before it in its block when its allele count
// is the same and its weight this close.
constexpr double kSameWeight = 1e-4;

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

// Row r (0, 1: frequency of allele 1, 2; 2, 3: count of allele 1, 2; 4: locus total) of
// cluster k (0-based) in admixvar.snprows.
enum SnpRow { kFreq1, kFreq2, kCount1, kCount2, kTotal, kSnpRows };

const double* snp_row(int32_t r, int32_t k) {
  const AdmixVar& v = admixvar;
  return v.snprows.data() + (static_cast<int64_t>(r) * context.numpop + k) * v.snprow_stride;
}

// After the cluster rows, one row per allele a (0, 1) of the factor of its copy weight that
// depends on the locus alone: the copy weight is the locus share times it.
double* snp_power_row(int32_t a) {
  AdmixVar& v = admixvar;
  return v.snprows.data() + (static_cast<int64_t>(kSnpRows) * context.numpop + a) * v.snprow_stride;
}

// Whether a copy weight is the locus share times (0.5 + mean frequency)^0.125, looked up in
// pwr125, rather than one value for every allele.
bool weights_by_allele_mean() { return !(options.Scaling > 0 || options.FrePrior == 1); }

// Whether the copy frequencies of this process's loci can be taken from the rows: two-allele
// SNP codes of the usual meaning (missing, homozygote 1, homozygote 2, heterozygote), K 2 to 4.
bool snp_rows_apply() {
  const GenotypeStore& g = genotypes;
  const int32_t K = context.numpop;
  if (options.AllSNP != 1 || g.maxnumallele > 2 || K < 2 || K > 4) return false;
  if (layout.mkl2 < layout.mkl1) return false;
  static constexpr int8_t kPairs[4][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}};
  for (int32_t code = 0; code < 4; ++code) {
    if (g.snpgtype(1, code) != kPairs[code][0] || g.snpgtype(2, code) != kPairs[code][1]) return false;
  }
  return true;
}

// The lane inputs of the batch of loci at0..at0+7 from the rows: a homozygote removes two copies
// of its allele, a heterozygote one of each (rx, ry: the weights of alleles 1 and 2 from at0).
template <int KK>
void fill_lanes_plain(copy_lanes::Batch<KK>& b, const double* const (&row)[kSnpRows][KK],
                      int64_t at0, const double* rx, const double* ry, const int8_t* code) {
  uint32_t het = 0;
  for (int m = 0; m < copy_lanes::kWidth; ++m) {
    het |= code[m] == 3 ? 1u << m : 0u;
    b.rx[m] = code[m] == 3 ? rx[m] : code[m] == 2 ? 2.0 * ry[m] : 2.0 * rx[m];
    b.ry[m] = code[m] == 3 ? ry[m] : 0.0;
  }
  b.het = het;
  for (int32_t k = 0; k < KK; ++k) {
    for (int m = 0; m < copy_lanes::kWidth; ++m) {
      const int64_t at = at0 + m;
      b.fx[k][m] = code[m] == 2 ? row[kFreq2][k][at] : row[kFreq1][k][at];
      b.fy[k][m] = row[kFreq2][k][at];
      b.gx[k][m] = code[m] == 2 ? row[kCount2][k][at] : row[kCount1][k][at];
      b.S[k][m] = row[kTotal][k][at];
    }
  }
}

// The same inputs on 512-bit registers: the blends choose what the scalar form chooses.
template <int KK>
__attribute__((target("avx512f,avx512dq,avx512vl"))) void fill_lanes_avx512(
    copy_lanes::Batch<KK>& b, const double* const (&row)[kSnpRows][KK], int64_t at0,
    const double* rx, const double* ry, const int8_t* code) {
  __mmask8 second = 0, het = 0;
  for (int m = 0; m < copy_lanes::kWidth; ++m) {
    second |= static_cast<__mmask8>((code[m] == 2 ? 1u : 0u) << m);
    het |= static_cast<__mmask8>((code[m] == 3 ? 1u : 0u) << m);
  }
  b.het = het;
  const __m512d two = _mm512_set1_pd(2.0);
  const __m512d w1 = _mm512_loadu_pd(rx), w2 = _mm512_loadu_pd(ry);
  const __m512d hom = _mm512_mask_blend_pd(second, _mm512_mul_pd(two, w1), _mm512_mul_pd(two, w2));
  _mm512_storeu_pd(b.rx, _mm512_mask_blend_pd(het, hom, w1));
  _mm512_storeu_pd(b.ry, _mm512_maskz_mov_pd(het, w2));
  for (int32_t k = 0; k < KK; ++k) {
    const __m512d f2 = _mm512_loadu_pd(row[kFreq2][k] + at0);
    _mm512_storeu_pd(b.fx[k], _mm512_mask_blend_pd(second, _mm512_loadu_pd(row[kFreq1][k] + at0), f2));
    _mm512_storeu_pd(b.fy[k], f2);
    _mm512_storeu_pd(b.gx[k], _mm512_mask_blend_pd(second, _mm512_loadu_pd(row[kCount1][k] + at0),
                                                   _mm512_loadu_pd(row[kCount2][k] + at0)));
    _mm512_storeu_pd(b.S[k], _mm512_loadu_pd(row[kTotal][k] + at0));
  }
}

// The copy frequencies of the known loci first..last of the current individual from the rows,
// eight neighbouring loci to a lane batch (a missing locus's lane is computed and not stored).
// rx, ry: the copy weights of alleles 1 and 2 of each known locus, indexed from first and
// readable for eight places past last. The values are those of add_two_allele_locus and the
// lane kernel, locus by locus.
template <int KK>
void two_allele_block(int32_t first, int32_t last, const double* rx, const double* ry) {
  const bool wide = wide_registers_available();
  const AdmixVar& v = admixvar;
  const int32_t mkl1 = layout.mkl1;
  const int8_t* codes = &moves.snp1(mkl1);
  const int32_t* locusloc = &v.locusloc(mkl1);
  Array2<float>& ap = clusters.AlleleP;
  const double* row[kSnpRows][KK];
  for (int32_t r = 0; r < kSnpRows; ++r) {
    for (int32_t k = 0; k < KK; ++k) row[r][k] = snp_row(r, k);
  }
  copy_lanes::Batch<KK> b;
  const int64_t end = static_cast<int64_t>(last) - mkl1;
  for (int64_t at0 = static_cast<int64_t>(first) - mkl1; at0 <= end; at0 += copy_lanes::kWidth) {
    int8_t code[copy_lanes::kWidth];
    if (at0 + copy_lanes::kWidth - 1 <= end) {
      std::memcpy(code, codes + at0, sizeof code);
    } else {
      for (int m = 0; m < copy_lanes::kWidth; ++m) code[m] = at0 + m <= end ? codes[at0 + m] : int8_t{0};
    }
    const int64_t off = at0 - (static_cast<int64_t>(first) - mkl1);
    if (wide) {
      fill_lanes_avx512<KK>(b, row, at0, rx + off, ry + off, code);
      copy_lanes::compute_avx512<KK>(b, v.q2.data());
    } else {
      fill_lanes_plain<KK>(b, row, at0, rx + off, ry + off, code);
      copy_lanes::compute_plain<KK>(b, v.q2.data());
    }
    for (int m = 0; m < copy_lanes::kWidth; ++m) {
      if (code[m] == 0) continue;
      const int64_t at = at0 + m;
      float* out = ap.column(v.fixedcol ? at + 1 : locusloc[at] + 1);
      for (int32_t k = 0; k < KK; ++k) out[k] = b.value[k][m];
    }
  }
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
  // The map is ordered by allele count, then weight: neighbours are the closest pairs.
  v.shareclass_weight.assign(ids.size(), 0.0);
  v.shareclass_apart = true;
  const std::pair<int32_t, double>* before = nullptr;
  for (const auto& [key, id] : ids) {
    v.shareclass_weight[static_cast<size_t>(id)] = key.second;
    if (before != nullptr && before->first == key.first &&
        std::abs(key.second - before->second) <= kSameWeight) {
      v.shareclass_apart = false;
    }
    before = &key;
  }
}

// Writes the shape of admixvar.clusterfreq, locustotal and snprows for the process's loci (the
// rows emptied where they do not apply, otherwise padded with ones). Calling thread.
void size_frequency_cache() {
  const int32_t K = context.numpop;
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
  if (!snp_rows_apply()) {
    v.snprows.clear();
    v.snprow_stride = 0;
    return;
  }
  const int64_t count = static_cast<int64_t>(mkl2) - mkl1 + 1;
  v.snprow_stride = (count + copy_lanes::kWidth - 1) / copy_lanes::kWidth * copy_lanes::kWidth +
                    copy_lanes::kWidth;
  v.snprows.assign(static_cast<size_t>((kSnpRows * K + 2) * v.snprow_stride), 1.0);
  prepare_copy_weight_powers();
  v.snp_powers = !weights_by_allele_mean() || clusters.iallelefm.allocated();
}

// Reads admixture.allelefre and numgene of locus l; writes its entries of admixvar.clusterfreq
// and locustotal (nothing for a locus of fewer than two alleles). Any thread.
void refresh_frequency_locus(int32_t l) {
  const int32_t K = context.numpop;
  const GenotypeStore& g = genotypes;
  AdmixVar& v = admixvar;
  const Array2<double>& fre = admixture.allelefre;
  const int32_t n = g.numallele(l);
  if (n < 2) return;
  const int32_t base = g.alleleloc(l - 1);
  for (int32_t k = 1; k <= K; ++k) {
    const double S = n == 2 ? fre(k, base + 1) + fre(k, base + 2)
                            : admixture.numgene(g.locus3(l), k);
    v.locustotal(k, l) = S;
    for (int32_t a = base + 1; a <= base + n; ++a) v.clusterfreq(k, a) = fre(k, a) / S;
  }
}

// Reads admixture.allelefre and numgene; writes admixvar.clusterfreq, locustotal and snprows of
// the process's loci. computeaf refreshes its loci itself; tests call this. Threads: the
// estimate's team, one block of loci each. No collective.
void refresh_frequency_cache() {
  size_frequency_cache();
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  par_team_run(locus_threads(mkl2 - mkl1 + 1, locus_threading.frequencies), [&](int t, int team) {
    const IndexBlock b = thread_block(mkl1, mkl2, t, team);
    for (int64_t l = b.first; l <= b.last; ++l) refresh_frequency_locus(static_cast<int32_t>(l));
    refresh_snp_rows(b.first, b.last);
  });
}

// Reads admixvar.clusterfreq, locustotal, admixture.allelefre and genotypes.alleleloc of loci
// first..last; writes their entries of admixvar.snprows (when the rows apply). Any thread.
void refresh_snp_rows(int64_t first, int64_t last) {
  AdmixVar& v = admixvar;
  if (v.snprows.empty()) return;
  const int32_t K = context.numpop;
  const int32_t mkl1 = layout.mkl1;
  const Array2<double>& fre = admixture.allelefre;
  for (int32_t k = 0; k < K; ++k) {
    double* f1 = v.snprows.data() + (static_cast<int64_t>(kFreq1) * K + k) * v.snprow_stride;
    double* f2 = v.snprows.data() + (static_cast<int64_t>(kFreq2) * K + k) * v.snprow_stride;
    double* g1 = v.snprows.data() + (static_cast<int64_t>(kCount1) * K + k) * v.snprow_stride;
    double* g2 = v.snprows.data() + (static_cast<int64_t>(kCount2) * K + k) * v.snprow_stride;
    double* S = v.snprows.data() + (static_cast<int64_t>(kTotal) * K + k) * v.snprow_stride;
    for (int64_t at = first - mkl1; at <= last - mkl1; ++at) {
      const int32_t l = mkl1 + static_cast<int32_t>(at);
      const int32_t base = genotypes.alleleloc(l - 1);
      f1[at] = v.clusterfreq(k + 1, base + 1);
      f2[at] = v.clusterfreq(k + 1, base + 2);
      g1[at] = fre(k + 1, base + 1);
      g2[at] = fre(k + 1, base + 2);
      S[at] = v.locustotal(k + 1, l);
    }
  }
  if (!v.snp_powers || !weights_by_allele_mean()) return;  // the rows keep their ones
  double* w1 = snp_power_row(0);
  double* w2 = snp_power_row(1);
  for (int64_t at = first - mkl1; at <= last - mkl1; ++at) {
    const int32_t base = genotypes.alleleloc(mkl1 + static_cast<int32_t>(at) - 1);
    w1[at] = v.pwr125(clusters.iallelefm(base + 1));
    w2[at] = v.pwr125(clusters.iallelefm(base + 2));
  }
}

// Writes admixvar.pwr125 once when the copy weights use it. Calling thread.
void prepare_copy_weight_powers() {
  AdmixVar& v = admixvar;
  if (!weights_by_allele_mean() || v.pwr125.allocated()) return;
  v.pwr125.resize(0, 99);
  for (int32_t m = 0; m <= 99; ++m) v.pwr125(m) = std::pow(0.5 + 0.01 * m, 0.125);
}

// Reads admixvar (il, locusloc, q2, fixedcol, hybridq, pwr125, clusterfreq, locustotal, snprows),
// admixture (allelefre),
// genotypes, moves.snp1, inbreeding (weight, indinb), clusters (allelefm, iallelefm) and options;
// writes the individual's columns of clusters.AlleleP and, once, admixvar.pwr125. Called by
// individual_step on every process; threads: the estimate's team, one contiguous block of loci
// each (a thread remembers the last share it computed, so which loci reuse one depends on the
// thread count). No collective.
void indivfre(int32_t i, int32_t own_size, const EstimateState& state) {
  const int32_t K = context.numpop;
  const GenotypeStore& g = genotypes;
  AdmixVar& v = admixvar;
  const int32_t scaling = options.Scaling;
  const int32_t prior = options.FrePrior;
  prepare_copy_weight_powers();
  const bool snp = options.AllSNP == 1;
  const bool multi = g.maxnumallele > 2;
  const bool hybrid_override = v.hybridq == 1 && inbreeding.indinb(i) < 0.0f;
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;

  // The locus share of a class of (allele count, weight), and its copy weight where that is one
  // value for every allele.
  auto share_of = [&](int32_t n, double w, int32_t base) {
    double s = locus_share(n, w, own_size, state);
    if (scaling > 0 && own_size > 4) s = std::min(1.25 * s, 0.8);
    if (hybrid_override) s = 1.0 - 0.5 / K;
    double P = s;
    if (scaling > 0) {
      P = s * std::pow(1.0 + 1.0 / n, 0.125);
    } else if (prior == 1 && n > 2) {
      P = s * std::pow(static_cast<double>(clusters.allelefm(base + 1)) + 1.0 / n, 0.125);
    }
    return std::pair<double, double>{s, P};
  };
  const bool rows = !v.snprows.empty() &&
                    v.snprow_stride >= static_cast<int64_t>(mkl2) - mkl1 + 1 + copy_lanes::kWidth &&
                    v.snprows.size() == static_cast<size_t>((kSnpRows * K + 2) * v.snprow_stride);
  // Classes far enough apart that no locus takes the share of a neighbour of another class (see
  // the memo below): every copy weight is its class's share times a factor of the locus kept
  // in the rows, without a pass over the loci that branches on them.
  if (rows && v.snp_powers && v.shareclass_apart) {
    static std::vector<double> class_factor;
    class_factor.resize(static_cast<size_t>(v.nshareclass));
    for (int32_t c = 0; c < v.nshareclass; ++c) {
      const auto [s, P] = share_of(2, v.shareclass_weight[static_cast<size_t>(c)], 0);
      class_factor[static_cast<size_t>(c)] = weights_by_allele_mean() ? s : P;
    }
    const int32_t threads = locus_threads(mkl2 - mkl1 + 1, locus_threading.copies);
    par_team_run(threads, [&](int32_t tid, int32_t team) {
      const IndexBlock block = thread_block(mkl1, mkl2, tid, team);
      if (block.first > block.last) return;
      static thread_local std::vector<double> rx, ry;
      const size_t count = static_cast<size_t>(block.last - block.first + 1);
      // Eight places past the last locus: the lanes of a last partial batch read them.
      rx.resize(count + copy_lanes::kWidth, 0.0);
      ry.resize(count + copy_lanes::kWidth, 0.0);
      const int64_t at0 = block.first - mkl1;
      const double* w1 = snp_power_row(0) + at0;
      const double* w2 = snp_power_row(1) + at0;
      const int32_t* cls = &v.shareclass(static_cast<int32_t>(block.first));
      for (size_t m = 0; m < count; ++m) {
        const double f = class_factor[static_cast<size_t>(cls[m])];
        rx[m] = f * w1[m];
        ry[m] = f * w2[m];
      }
      const auto first = static_cast<int32_t>(block.first);
      const auto last = static_cast<int32_t>(block.last);
      switch (K) {
        case 2: two_allele_block<2>(first, last, rx.data(), ry.data()); break;
        case 3: two_allele_block<3>(first, last, rx.data(), ry.data()); break;
        default: two_allele_block<4>(first, last, rx.data(), ry.data()); break;
      }
    });
    return;
  }

  auto run_loci = [&](int32_t tid, int32_t team) {
    const IndexBlock block = thread_block(mkl1, mkl2, tid, team);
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
    // The thread's loci form one block: the removal weights are gathered here and the copy
    // frequencies taken from the rows afterwards.
    static thread_local std::vector<double> rx, ry;
    if (rows) {
      const size_t count = static_cast<size_t>(mkl2 - mkl1 + 1);
      // Eight places past the last locus: the lanes of a last partial batch read them.
      if (rx.size() < count + copy_lanes::kWidth) {
        rx.resize(count + copy_lanes::kWidth, 0.0);
        ry.resize(count + copy_lanes::kWidth, 0.0);
      }
    }
    for (int32_t l = static_cast<int32_t>(block.first); l <= block.last; ++l) {
      const int32_t cls = v.il(l);
      if (cls < 1) continue;
      const int32_t n = multi ? g.numallele(l) : 2;
      const double w = inbreeding.weight(l);
      const int32_t base = g.alleleloc(l - 1);
      if (!(n == memo.n_last && std::abs(w - memo.w_last) <= kSameWeight)) {
        const size_t id = static_cast<size_t>(v.shareclass(l));
        if (known[id].first < 0.0) known[id] = share_of(n, w, base);
        memo = {n, w, known[id].first, known[id].second};
      }
      if (rows) {
        // The weights of both alleles, whatever the genotype: the lanes pick them by class
        // without a branch per locus.
        const size_t at = static_cast<size_t>(l - mkl1);
        if (scaling > 0 || prior == 1) {
          rx[at] = ry[at] = memo.P;
        } else {
          rx[at] = memo.s * v.pwr125(clusters.iallelefm(base + 1));
          ry[at] = memo.s * v.pwr125(clusters.iallelefm(base + 2));
        }
        continue;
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
    if (rows && block.first <= block.last) {
      const int32_t first = static_cast<int32_t>(block.first), last = static_cast<int32_t>(block.last);
      const double* wx = rx.data() + (first - mkl1);
      const double* wy = ry.data() + (first - mkl1);
      switch (K) {
        case 2: two_allele_block<2>(first, last, wx, wy); break;
        case 3: two_allele_block<3>(first, last, wx, wy); break;
        default: two_allele_block<4>(first, last, wx, wy); break;
      }
    }
  };
  par_team_run(locus_threads(mkl2 - mkl1 + 1, locus_threading.copies), run_loci);
}

}  // namespace grelvantor
