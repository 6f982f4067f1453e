// The scan of updateq for SNP data, straight from the individual's packed words: no unpacking of
// the whole individual, and with several threads each thread reads only the words of its own
// block of the window. The genotype decides where its allele positions go without a branch, since genotypes
// follow no pattern from locus to locus. Same scores bit for bit as the general scan
// (reassign.cpp), which remains the reference for other data and is compared with this one by the
// tests.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "anneal/reassign_scan.h"
#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/packed.h"

namespace grelvantor {

namespace {

// Multiplies the thread's leave-one-out product by the probability of the genotype at the locus
// whose first allele position is base + 1, under the current cluster's counts with the
// individual's own copies taken out (the general form's leave_one_out for two-allele loci).
inline void leave_one_out_snp(const ScanInput& in, ScanThread& s, int32_t base, int32_t code,
                              int32_t het, double* qcol) {
  const int32_t n1 = in.cnt_c[base];
  const int32_t n2 = in.cnt_c[base + 1];
  double d = in.d0;
  if (!in.snp_shortcut) {
    const int32_t j = n1 + n2 - 1;  // known copies of the cluster without the individual's two
    d = (j > 0 && j < in.recip_size) ? in.recip[j] : 1.0 / j;
  }
  // The allele whose count enters: the homozygote's, or allele 2 of a heterozygote.
  const int32_t b = het ? 2 : code;
  const int32_t nb = b == 1 ? n1 : n2;
  double eps = in.KP3;
  if (in.KP3 < -1.5) {
    eps = 0.5;
  } else if (in.KP3 < 0.0) {
    eps = static_cast<double>(in.allelefm[base + b - 1]);
  }
  const double v = d * ((nb - 2 + het) + eps);
  s.product *= het ? v * (1.0 - v) : v * v;
  // A product that is not a positive number (counts out of step) is treated like one too small.
  if (!(s.product >= 1e-300)) {
    qcol[in.c - 1] = -1e100;
  } else if (s.product <= 1e-250) {
    qcol[in.c - 1] += std::log(s.product);
    s.product = 1.0;
  }
}

inline void score_snp_locus(const ScanInput& in, ScanThread& s, int32_t l, double* qcol) {
  const int64_t offset = l - in.mkl1;
  const int32_t code = packed::code_in(in.words, offset);
  if (code == packed::kMissing) return;
  const auto base = static_cast<int32_t>(2 * offset);  // alleleloc(l - 1)
  const int32_t het = code == packed::kHet ? 1 : 0;
  // A homozygote's position is base + its code (allele 1 or 2), a heterozygote's are base + 1
  // and base + 2; both slots are written and only the counts say which holds.
  s.k1[s.n1] = base + code;
  s.n1 += 1 - het;
  s.k2[s.n2] = base + 1;
  s.k2[s.n2 + 1] = base + 2;
  s.n2 += 2 * het;
  s.nhet += het;
  if (s.n1 == 8) {
    scan_add_batch(in, s, s.k1, 8, 2.0, in.c, qcol);
    s.n1 = 0;
  } else if (s.n2 >= 7) {
    scan_add_batch(in, s, s.k2, s.n2, 1.0, in.c, qcol);
    s.n2 = 0;
  }
  if (in.leave_one_out && s.product >= 1e-300) leave_one_out_snp(in, s, base, code, het, qcol);
}

// A full batch of eight positions (eight homozygotes, or four heterozygotes) added to the scores
// of every cluster but the current one: the single-precision sum of each cluster's eight log
// frequencies in position order, widened and times factor, as scan_add_batch adds it.
template <bool ClusterFirst>
inline void add_eight(const ScanInput& in, float* acc, const int32_t* pos, double factor,
                      double* qcol) {
  const int32_t K = in.K;
  if constexpr (!ClusterFirst) {
    // Through the columns' addresses, so that the compiler sees no loop over clusters worth
    // vectorising: a few clusters is the common case.
    for (int32_t k = 0; k < K; ++k) {
      const float* col = in.columns[k];
      float sum = 0.0f;
      for (int32_t j = 0; j < 8; ++j) sum += col[pos[j] - 1];
      acc[k] = sum;
    }
  } else {
    std::fill(acc, acc + K, 0.0f);
    for (int32_t j = 0; j < 8; ++j) {
      const float* row = in.P + static_cast<int64_t>(pos[j] - 1) * in.stride_e;
      for (int32_t k = 0; k < K; ++k) acc[k] += row[k];
    }
  }
  for (int32_t k = 0; k < K; ++k) {
    if (k + 1 != in.c) qcol[k] += factor * static_cast<double>(acc[k]);
  }
}

// The scan of a thread without early stop: the loci of its block of window ordinals, word by
// word through the two ranges of the window, with the batches, the heterozygote count and the leave-one-out
// product held in locals. Template arguments fix what does not change within a call: the
// layout of AlleleP, whether the leave-one-out product is formed, whether its denominator is the
// complete-data d0, and whether its pseudo-count is the allele's prior or a constant. Every
// value is formed as in score_snp_locus.
template <bool ClusterFirst, bool LeaveOneOut, bool Shortcut, bool PriorEps>
void scan_snp_without_stop(const ScanInput& in, ScanThread& s, double* qcol) {
  int32_t n1 = s.n1, n2 = s.n2, nhet = s.nhet;
  double product = s.product;
  bool loo = LeaveOneOut && product >= 1e-300;
  const double eps_constant = in.KP3 < -1.5 ? 0.5 : in.KP3;
  float* acc = s.acc.data();
  const int32_t cur = in.c - 1;

  auto locus = [&](int64_t offset, int32_t code) {
    if (code == packed::kMissing) return;
    const auto base = static_cast<int32_t>(2 * offset);  // alleleloc(l - 1)
    const int32_t het = code == packed::kHet ? 1 : 0;
    s.k1[n1] = base + code;
    n1 += 1 - het;
    s.k2[n2] = base + 1;
    s.k2[n2 + 1] = base + 2;
    n2 += 2 * het;
    nhet += het;
    if (n1 == 8) {
      add_eight<ClusterFirst>(in, acc, s.k1, 2.0, qcol);
      n1 = 0;
    } else if (n2 == 8) {
      add_eight<ClusterFirst>(in, acc, s.k2, 1.0, qcol);
      n2 = 0;
    }
    if constexpr (LeaveOneOut) {
      if (!loo) return;
      const int32_t c1 = in.cnt_c[base];
      const int32_t c2 = in.cnt_c[base + 1];
      double d = in.d0;
      if constexpr (!Shortcut) {
        const int32_t j = c1 + c2 - 1;
        d = (j > 0 && j < in.recip_size) ? in.recip[j] : 1.0 / j;
      }
      const int32_t b = het ? 2 : code;
      const int32_t nb = b == 1 ? c1 : c2;
      double eps = eps_constant;
      if constexpr (PriorEps) eps = static_cast<double>(in.allelefm[base + b - 1]);
      const double v = d * ((nb - 2 + het) + eps);
      product *= het ? v * (1.0 - v) : v * v;
      if (!(product >= 1e-300)) {
        qcol[cur] = -1e100;
        loo = false;
      } else if (product <= 1e-250) {
        qcol[cur] += std::log(product);
        product = 1.0;
      }
    }
  };

  // The two ranges of the window as slice offsets; ordinal j of the window is offset
  // first[r] + (j - start[r]) in range r.
  const auto& LL = in.window.LL;
  const int64_t first[2] = {LL[1] - in.mkl1, LL[3] - in.mkl1};
  const int64_t start[2] = {0, in.window_first_range};
  const int64_t end[2] = {in.window_first_range, in.window_total};
  for (int r = 0; r < 2; ++r) {
    // The part of this thread's block in range r, as slice offsets o .. last.
    const int64_t lo = std::max(start[r], s.ordinal);
    const int64_t hi = std::min(end[r], s.ordinal_end) - 1;
    if (lo > hi) continue;
    int64_t o = first[r] + (lo - start[r]);
    const int64_t last = first[r] + (hi - start[r]);
    while (o <= last) {
      const int64_t stop = std::min(last, packed::last_offset_in_word(o));
      uint32_t codes = packed::codes_from_slot(
          static_cast<uint32_t>(in.words[packed::word_of_offset(o)]), packed::slot_of_offset(o));
      for (; o <= stop; ++o, codes = packed::next_codes(codes)) locus(o, packed::first_code(codes));
    }
  }
  s.n1 = n1;
  s.n2 = n2;
  s.nhet = nhet;
  s.product = product;
}

using SnpScanner = void (*)(const ScanInput&, ScanThread&, double*);

template <bool ClusterFirst>
SnpScanner choose_scanner(const ScanInput& in) {
  if (!in.leave_one_out) return scan_snp_without_stop<ClusterFirst, false, false, false>;
  const bool prior = in.KP3 >= -1.5 && in.KP3 < 0.0;
  if (in.snp_shortcut) {
    return prior ? scan_snp_without_stop<ClusterFirst, true, true, true>
                 : scan_snp_without_stop<ClusterFirst, true, true, false>;
  }
  return prior ? scan_snp_without_stop<ClusterFirst, true, false, true>
               : scan_snp_without_stop<ClusterFirst, true, false, false>;
}

}  // namespace

bool snp_scan_applies(const UpdateqWindow& window) {
  if (options.AllSNP != 1) return false;
  const GenotypeStore& g = genotypes;
  const int64_t n = static_cast<int64_t>(layout.mkl2) - layout.mkl1 + 1;
  if (n <= 0 || g.maxnumallele > 2 || !g.IndivGtype2.allocated()) return false;
  if (g.IndivGtype2.hi1() < packed::word_of_offset(n - 1)) return false;
  if (g.alleleloc(layout.mkl2) - g.alleleloc(layout.mkl1 - 1) != 2 * n) return false;
  static constexpr int8_t kPairs[4][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}};
  for (int32_t code = 0; code < 4; ++code) {
    if (g.snpgtype(1, code) != kPairs[code][0] || g.snpgtype(2, code) != kPairs[code][1]) return false;
  }
  const auto two_alleles = [&](int32_t lo, int32_t hi) {
    if (lo > hi) return true;
    const int8_t* n = &g.numallele(lo);
    return std::all_of(n, n + (hi - lo + 1), [](int8_t m) { return m == 2; });
  };
  return two_alleles(window.LL[1], window.LL[2]) && two_alleles(window.LL[3], window.LL[4]);
}

int32_t scan_round_snp(const ScanInput& in, ScanThread& s, double* qcol) {
  if (s.pending > 0) {
    s.counter += 1;
    score_snp_locus(in, s, s.pending, qcol);
    s.pending = 0;
  }
  if (!in.early_stop) {
    const SnpScanner scan = in.stride_e == 1 ? choose_scanner<false>(in) : choose_scanner<true>(in);
    scan(in, s, qcol);
    s.ordinal = s.ordinal_end;
    return kScanDone;
  }
  while (s.ordinal < s.ordinal_end) {
    const int32_t l = window_locus(in.window, s.ordinal);
    s.ordinal += 1;
    if ((s.counter + 1) % kScanCheckEvery == 0) {
      if (scan_early_check(in, s, qcol)) return kScanStopped;
      s.pending = l;
      return kScanPaused;
    }
    s.counter += 1;
    score_snp_locus(in, s, l, qcol);
  }
  return kScanDone;
}

}  // namespace grelvantor
