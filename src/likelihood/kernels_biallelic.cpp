// Kernels of two-allele data: every local locus owns the two positions 2j and 2j + 1.
//
// One template per way of walking the loci (per locus, complete-data shortcut, histograms), with
// the evaluation form, the caching and the copy to moveallele as template parameters; the named
// kernels are the combinations the likelihood driver selects. Precision follows each form: where
// a form is single precision the float value is computed and then widened.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <vector>

#include "genotype/packed.h"
#include "likelihood/kernels.h"

namespace grelvantor {

namespace {

enum class Form { T, S, L, Xmove, Xcols, SF, SD, LF };

// Visits the loci of positions begin..end-1 (begin even) in order: f(o, code) with o the locus
// offset and code the individual's packed genotype there, each packed word read once.
template <typename F>
inline void for_each_code(const BiPairInput& in, int64_t begin, int64_t end, F&& f) {
  const int64_t last = (end + 1) / 2;  // one past the last locus offset
  for (int64_t o = begin / 2; o < last;) {
    const auto word = static_cast<uint32_t>(in.words[packed::word_of_offset(o)]);
    int32_t slot = packed::slot_of_offset(o);
    const int64_t stop = std::min(last, o + (packed::kLociPerWord - slot));
    for (; o < stop; ++o, ++slot) f(o, packed::get_slot(word, slot));
  }
}

// Visits the loci of positions begin..end-1 (begin even) of slot c in order: f(a, x, y) with a the
// locus's first position and x, y its counts of allele 1 and 2, as stored or, for a held-back
// single move, with the individual's copies added or taken out (each packed word read once).
template <bool Deferred, typename F>
inline void for_each_locus(const BiPairInput& in, int c, int64_t begin, int64_t end, F&& f) {
  const int32_t* cnt = in.count[c];
  if constexpr (!Deferred) {
    for (int64_t a = begin; a < end; a += 2) f(a, cnt[a], cnt[a + 1]);
  } else {
    int32_t dx[4], dy[4];
    for (int32_t code = 0; code < 4; ++code) {
      dx[code] = in.sign[c] * packed::copies_allele1(code);
      dy[code] = in.sign[c] * packed::copies_allele2(code);
    }
    for_each_code(in, begin, end, [&](int64_t o, int32_t code) {
      f(2 * o, cnt[2 * o] + dx[code], cnt[2 * o + 1] + dy[code]);
    });
  }
}

// The counts of slot c at the locus of first position a, as for_each_locus gives them.
template <bool Deferred>
inline void locus_counts(const BiPairInput& in, int c, int64_t a, int32_t& x, int32_t& y) {
  x = in.count[c][a];
  y = in.count[c][a + 1];
  if constexpr (Deferred) {
    const int32_t code = packed::code_in(in.words, a / 2);
    x += in.sign[c] * packed::copies_allele1(code);
    y += in.sign[c] * packed::copies_allele2(code);
  }
}

// Zeroed histograms of the calling thread, reused from call to call.
std::vector<int32_t>& histogram_scratch(size_t size) {
  thread_local std::vector<int32_t> scratch;
  scratch.assign(size, 0);
  return scratch;
}

struct LocusTerm {
  double term;
  double l1;
  double l2;
};

// The term of one locus with counts x (first allele, position a) and y.
template <Form F>
inline LocusTerm locus_term(const BiPairInput& in, int32_t x, int32_t y, int64_t a) {
  if constexpr (F == Form::T) {
    return {in.logn2[x] + in.logn2[y] - in.logn3[x + y], 0.0, 0.0};
  } else if constexpr (F == Form::S) {
    const float p = (static_cast<float>(x) + 0.5f) / (static_cast<float>(x + y) + 1.0f);
    const double l1 = static_cast<double>(std::log(p));
    const double l2 = static_cast<double>(std::log(1.0f - p));
    return {l1 * (x + 0.5) + l2 * (y + 0.5), l1, l2};
  } else if constexpr (F == Form::L) {
    const double p = (x + 0.5) / (x + y + 1.0);
    const double l1 = std::log(p);
    const double l2 = std::log(1.0 - p);
    return {l1 * (x + 0.5) + l2 * (y + 0.5), l1, l2};
  } else if constexpr (F == Form::Xmove || F == Form::Xcols) {
    const int32_t i = in.iallelefm[a];
    const double e = in.logn1[x + y] + kLn100;
    const double l1 = in.logn1[100 * x + i - 1] - e;
    const double l2 = in.logn1[100 * y + 99 - i] - e;
    double w;
    if constexpr (F == Form::Xmove) {
      w = static_cast<double>(static_cast<float>(i) * 0.01f);
    } else {
      w = static_cast<double>(in.allelefm[a]);
    }
    return {l1 * (x + w) + l2 * (y + (1.0 - w)), l1, l2};
  } else if constexpr (F == Form::SF) {
    const float alpha = in.allelefm[a];
    const float p = (static_cast<float>(x) + alpha) / (static_cast<float>(x + y) + 1.0f);
    const float l1 = std::log(p);
    const float l2 = std::log(1.0f - p);
    const float w1 = static_cast<float>(x) + alpha;
    const float w2 = (1.0f - alpha) + static_cast<float>(y);
    return {static_cast<double>(l1) * static_cast<double>(w1) +
                static_cast<double>(l2) * static_cast<double>(w2),
            static_cast<double>(l1), static_cast<double>(l2)};
  } else if constexpr (F == Form::SD) {
    const double alpha = static_cast<double>(in.allelefm[a]);
    const float p = static_cast<float>((x + alpha) / (x + y + 1.0));
    const double l1 = static_cast<double>(std::log(p));
    const double l2 = static_cast<double>(std::log(1.0f - p));
    return {l1 * (x + alpha) + l2 * (y + (1.0 - alpha)), l1, l2};
  } else {  // LF
    const double alpha = static_cast<double>(in.allelefm[a]);
    const double p = (x + alpha) / (x + y + 1.0);
    const double l1 = std::log(p);
    const double l2 = std::log(1.0 - p);
    return {l1 * (x + alpha) + l2 * (y + (1.0 - alpha)), l1, l2};
  }
}

// Per-locus walk: each cluster's loci in order, the form's term added to its running sum.
template <Form F, bool Cache, bool Copy, bool Deferred>
PairPartial pair_loci(const BiPairInput& in, int64_t begin, int64_t end) {
  PairPartial out;
  for (int c = 0; c < 2; ++c) {
    double* lf = in.logfre[c];
    int32_t* mv = in.moveallele[c];
    double sum = 0.0;
    int64_t zeros = 0;
    for_each_locus<Deferred>(in, c, begin, end, [&](int64_t a, int32_t x, int32_t y) {
      zeros += (x == 0) + (y == 0);
      const LocusTerm t = locus_term<F>(in, x, y, a);
      if constexpr (Cache) {
        lf[a] = t.l1;
        lf[a + 1] = t.l2;
      }
      if constexpr (Copy) {
        mv[a] = x;
        mv[a + 1] = y;
      }
      sum += t.term;
    });
    out.sum[c] = sum;
    out.zeros[c] = zeros;
  }
  return out;
}

// Table form without missing genotypes: every locus of a cluster has the total n of the range's
// first locus, so the second count is n - x and the denominator term is subtracted once.
template <bool Copy, bool Deferred>
PairPartial pair_table_complete(const BiPairInput& in, int64_t begin, int64_t end) {
  PairPartial out;
  if (begin >= end) return out;
  const int64_t nloci = (end - begin + 1) / 2;
  for (int c = 0; c < 2; ++c) {
    int32_t* mv = in.moveallele[c];
    int32_t x0, y0;
    locus_counts<Deferred>(in, c, begin, x0, y0);
    const int32_t n = x0 + y0;
    double sum = -static_cast<double>(nloci) * in.logn3[n];
    int64_t zeros = 0;
    for_each_locus<Deferred>(in, c, begin, end, [&](int64_t a, int32_t x, int32_t) {
      assert(x >= 0 && x <= n);
      zeros += (x == 0) | (x == n);
      if constexpr (Copy) {
        mv[a] = x;
        mv[a + 1] = n - x;
      }
      sum += in.logn2[x] + in.logn2[n - x];
    });
    out.sum[c] = sum;
    out.zeros[c] = zeros;
  }
  return out;
}

// Single-precision allelefm form without missing genotypes: the total is that of the slice's
// first locus and the reciprocal of total + 1 is formed once.
template <bool Deferred>
PairPartial pair_sf_complete(const BiPairInput& in, int64_t begin, int64_t end) {
  PairPartial out;
  if (begin >= end) return out;
  for (int c = 0; c < 2; ++c) {
    double* lf = in.logfre[c];
    int32_t x0, y0;
    locus_counts<Deferred>(in, c, 0, x0, y0);
    const int32_t n = x0 + y0;
    const float recip = 1.0f / (static_cast<float>(n) + 1.0f);
    double sum = 0.0;
    int64_t zeros = 0;
    for_each_locus<Deferred>(in, c, begin, end, [&](int64_t a, int32_t x, int32_t) {
      const float alpha = in.allelefm[a];
      zeros += (x == 0) | (x == n);
      const float p = (static_cast<float>(x) + alpha) * recip;
      const float l1 = std::log(p);
      const float l2 = std::log(1.0f - p);
      const float w1 = static_cast<float>(x) + alpha;
      const float w2 = static_cast<float>(n - x) + (1.0f - alpha);
      lf[a] = static_cast<double>(l1);
      lf[a + 1] = static_cast<double>(l2);
      sum += static_cast<double>(l1) * static_cast<double>(w1) +
             static_cast<double>(l2) * static_cast<double>(w2);
    });
    out.sum[c] = sum;
    out.zeros[c] = zeros;
  }
  return out;
}

// Visits the loci of positions begin..end-1 (begin even) of a held-back single move with the
// counts of both slots: f(a, x0, y0, x1, y1), the individual's copies added to the slot that gains
// it and taken from the other, each packed word read once for both.
template <bool Slot0Gains, typename F>
inline void for_each_locus_moved(const BiPairInput& in, int64_t begin, int64_t end, F&& f) {
  const int32_t* c0 = in.count[0];
  const int32_t* c1 = in.count[1];
  for_each_code(in, begin, end, [&](int64_t o, int32_t code) {
    const int32_t d1 = packed::copies_allele1(code), d2 = packed::copies_allele2(code);
    const int64_t a = 2 * o;
    if constexpr (Slot0Gains) {
      f(a, c0[a] + d1, c0[a + 1] + d2, c1[a] - d1, c1[a + 1] - d2);
    } else {
      f(a, c0[a] - d1, c0[a + 1] - d2, c1[a] + d1, c1[a + 1] + d2);
    }
  });
}

// Both slots of a held-back move through for_each_locus_moved.
template <typename F>
inline void for_each_moved_locus(const BiPairInput& in, int64_t begin, int64_t end, F&& f) {
  if (in.sign[0] > 0) {
    for_each_locus_moved<true>(in, begin, end, f);
  } else {
    for_each_locus_moved<false>(in, begin, end, f);
  }
}

// Histogram form without missing genotypes: one histogram of the first-allele counts per cluster;
// each distinct count costs one table product. ZerosPerLocus: count zero alleles locus by locus
// (bi_cols_hist) instead of from the histogram ends (bi_move_hist_full). Loci of even and odd
// rank count into two halves of a histogram, so that neighbouring loci with the same count do not
// wait for each other's increment; the halves are added before use. A held-back move fills both
// clusters' histograms in one pass.
template <bool Copy, bool ZerosPerLocus, bool Deferred>
PairPartial pair_hist_complete(const BiPairInput& in, int64_t begin, int64_t end) {
  PairPartial out;
  if (begin >= end) return out;
  const int64_t nloci = (end - begin + 1) / 2;
  int32_t n[2];
  size_t size[2];
  for (int c = 0; c < 2; ++c) {
    int32_t x0, y0;
    locus_counts<Deferred>(in, c, begin, x0, y0);
    n[c] = x0 + y0;
    size[c] = static_cast<size_t>(n[c]) + 1;
  }
  std::vector<int32_t>& scratch = histogram_scratch(2 * (size[0] + size[1]));
  int32_t* h[2] = {scratch.data(), scratch.data() + 2 * size[0]};
  int64_t zeros[2] = {0, 0};
  if constexpr (Deferred) {
    size_t half = 0;
    for_each_moved_locus(in, begin, end, [&](int64_t, int32_t x0, int32_t, int32_t x1, int32_t) {
      assert(x0 >= 0 && x0 <= n[0] && x1 >= 0 && x1 <= n[1]);
      ++h[0][(half & size[0]) + static_cast<size_t>(x0)];
      ++h[1][(half & size[1]) + static_cast<size_t>(x1)];
      half = ~half;
    });
  } else {
    for (int c = 0; c < 2; ++c) {
      int32_t* mv = in.moveallele[c];
      int32_t* hist = h[c];
      const int32_t nc = n[c];
      size_t half = 0;  // 0 or size: the half this locus counts into
      for_each_locus<false>(in, c, begin, end, [&](int64_t a, int32_t x, int32_t) {
        assert(x >= 0 && x <= nc);
        ++hist[half + static_cast<size_t>(x)];
        half ^= size[c];
        if constexpr (Copy) {
          mv[a] = x;
          mv[a + 1] = nc - x;
        }
        if constexpr (ZerosPerLocus) zeros[c] += (x == 0) | (x == nc);
      });
    }
  }
  for (int c = 0; c < 2; ++c) {
    int32_t* h0 = h[c];
    const int32_t* h1 = h0 + size[c];
    for (size_t w = 0; w < size[c]; ++w) h0[w] += h1[w];
    if constexpr (!ZerosPerLocus) zeros[c] = h0[0] + h0[static_cast<size_t>(n[c])];
    double sum = -static_cast<double>(nloci) * in.logn3[n[c]];
    const int32_t wmax = std::min(in.total[c], n[c]);
    for (int32_t w = 1; w <= wmax; ++w) {
      const int32_t count = h0[static_cast<size_t>(w)] + h0[static_cast<size_t>(n[c] - w)];
      if (count >= 1) sum += count * in.logn2[w];
    }
    out.sum[c] = sum;
    out.zeros[c] = zeros[c];
  }
  return out;
}

// Histogram form with missing genotypes (bi_move_hist; bi_cols_hist when some genotype is
// missing): C = the counts of all alleles, D = the locus totals; for w from 0 to the cluster's
// gene copies n in ascending order, D(w) x logn3(w) is subtracted and then C(w) x logn2(w) added.
// (C(w) is the number of alleles with count w: the counts at incomplete loci, the first counts w
// and the second counts n - w at complete loci, which is how the histograms of bi_move_hist
// split it; the totals crowd on a few values, so D counts into two halves by the rank of the
// locus.) Absent alleles: C(0). A held-back move fills both clusters' histograms in one pass.
template <bool Copy, bool Deferred>
PairPartial pair_hist_missing(const BiPairInput& in, int64_t begin, int64_t end) {
  PairPartial out;
  if (begin >= end) return out;
  const size_t size[2] = {static_cast<size_t>(in.total[0]) + 1, static_cast<size_t>(in.total[1]) + 1};
  std::vector<int32_t>& scratch = histogram_scratch(3 * (size[0] + size[1]));
  // Per cluster: C (size entries), then the two halves of D.
  int32_t* hc[2] = {scratch.data(), scratch.data() + 3 * size[0]};
  int32_t* hd[2] = {hc[0] + size[0], hc[1] + size[1]};
  if constexpr (Deferred) {
    size_t half = 0;
    for_each_moved_locus(in, begin, end, [&](int64_t, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
      assert(x0 >= 0 && y0 >= 0 && x0 + y0 <= in.total[0]);
      assert(x1 >= 0 && y1 >= 0 && x1 + y1 <= in.total[1]);
      ++hc[0][static_cast<size_t>(x0)];
      ++hc[0][static_cast<size_t>(y0)];
      ++hd[0][(half & size[0]) + static_cast<size_t>(x0 + y0)];
      ++hc[1][static_cast<size_t>(x1)];
      ++hc[1][static_cast<size_t>(y1)];
      ++hd[1][(half & size[1]) + static_cast<size_t>(x1 + y1)];
      half = ~half;
    });
  } else {
    for (int c = 0; c < 2; ++c) {
      int32_t* mv = in.moveallele[c];
      int32_t* C = hc[c];
      int32_t* D = hd[c];
      size_t half = 0;  // 0 or size: the half of D this locus counts into
      for_each_locus<false>(in, c, begin, end, [&](int64_t a, int32_t x, int32_t y) {
        assert(x >= 0 && y >= 0 && x + y <= in.total[c]);
        if constexpr (Copy) {
          mv[a] = x;
          mv[a + 1] = y;
        }
        ++C[static_cast<size_t>(x)];
        ++C[static_cast<size_t>(y)];
        ++D[half + static_cast<size_t>(x + y)];
        half ^= size[c];
      });
    }
  }
  for (int c = 0; c < 2; ++c) {
    const int32_t* C = hc[c];
    int32_t* D = hd[c];
    for (size_t w = 0; w < size[c]; ++w) D[w] += D[size[c] + w];
    out.zeros[c] = C[0];
    double sum = 0.0;
    for (int32_t w = 0; w <= in.total[c]; ++w) {
      const size_t i = static_cast<size_t>(w);
      if (D[i] >= 1) sum -= D[i] * in.logn3[w];
      if (C[i] >= 1) sum += C[i] * in.logn2[w];
    }
    out.sum[c] = sum;
  }
  return out;
}

// estimate_bi_move_tables with the slot that gains the individual fixed. Four running sums per
// slot, so that the table lookups of neighbouring loci do not wait for each other's additions.
template <bool Slot0Gains>
PairPartial estimate_moved(const BiPairInput& in, int64_t begin, int64_t end) {
  const int32_t* __restrict c0 = in.count[0];
  const int32_t* __restrict c1 = in.count[1];
  const double* __restrict l2 = in.logn2;
  const double* __restrict l3 = in.logn3;
  const int32_t* __restrict words = in.words;
  constexpr int32_t sign = Slot0Gains ? 1 : -1;
  double sum0[4] = {0.0, 0.0, 0.0, 0.0};
  double sum1[4] = {0.0, 0.0, 0.0, 0.0};
  int64_t zeros0 = 0, zeros1 = 0;
  auto visit = [&](int64_t o, int r) {
    const int32_t code = packed::code_in(words, o);
    const int32_t d1 = sign * packed::copies_allele1(code);
    const int32_t d2 = sign * packed::copies_allele2(code);
    const int32_t x0 = c0[2 * o] + d1, y0 = c0[2 * o + 1] + d2;
    const int32_t x1 = c1[2 * o] - d1, y1 = c1[2 * o + 1] - d2;
    sum0[r] += (l2[x0] + l2[y0]) - l3[x0 + y0];
    sum1[r] += (l2[x1] + l2[y1]) - l3[x1 + y1];
    zeros0 += (x0 == 0) + (y0 == 0);
    zeros1 += (x1 == 0) + (y1 == 0);
  };
  int64_t o = begin / 2;
  const int64_t last = (end + 1) / 2;
  for (; o + 4 <= last; o += 4) {
    visit(o, 0);
    visit(o + 1, 1);
    visit(o + 2, 2);
    visit(o + 3, 3);
  }
  for (int r = 0; o < last; ++o, ++r) visit(o, r);
  PairPartial out;
  out.sum[0] = (sum0[0] + sum0[1]) + (sum0[2] + sum0[3]);
  out.sum[1] = (sum1[0] + sum1[1]) + (sum1[2] + sum1[3]);
  out.zeros[0] = zeros0;
  out.zeros[1] = zeros1;
  return out;
}

// The kernels over positions begin..end-1 with stored counts or a held-back single move.
template <bool Deferred>
PairPartial run_bi_range_from(BiKernel kernel, const BiPairInput& in, int64_t begin, int64_t end) {
  switch (kernel) {
    case BiKernel::bi_move_tab:
      return in.complete_data ? pair_table_complete<false, Deferred>(in, begin, end)
                              : pair_loci<Form::T, false, false, Deferred>(in, begin, end);
    case BiKernel::bi_move_logf: return pair_loci<Form::S, true, false, Deferred>(in, begin, end);
    case BiKernel::bi_move_log: return pair_loci<Form::L, true, false, Deferred>(in, begin, end);
    case BiKernel::bi_move_hist: return pair_hist_missing<false, Deferred>(in, begin, end);
    case BiKernel::bi_move_hist_full:
      return pair_hist_complete<false, false, Deferred>(in, begin, end);
    case BiKernel::bi_move_tabfm: return pair_loci<Form::Xmove, true, false, Deferred>(in, begin, end);
    case BiKernel::bi_move_logf_fm: return pair_loci<Form::SF, true, false, Deferred>(in, begin, end);
    case BiKernel::bi_move_logf_fm_full: return pair_sf_complete<Deferred>(in, begin, end);
    case BiKernel::bi_move_log_fm: return pair_loci<Form::LF, true, false, Deferred>(in, begin, end);
    default:
      break;
  }
  if constexpr (!Deferred) {
    switch (kernel) {
      case BiKernel::bi_cols_tab:
        // On the calling thread complete data take the shortcut form; the values are the same.
        return (in.complete_data && !in.threaded) ? pair_table_complete<true, false>(in, begin, end)
                                                  : pair_loci<Form::T, false, true, false>(in, begin, end);
      case BiKernel::bi_cols_logf: return pair_loci<Form::S, true, false, false>(in, begin, end);
      case BiKernel::bi_cols_log: return pair_loci<Form::L, true, false, false>(in, begin, end);
      case BiKernel::bi_cols_hist:
        return in.complete_data ? pair_hist_complete<true, true, false>(in, begin, end)
                                : pair_hist_missing<true, false>(in, begin, end);
      case BiKernel::bi_cols_tabfm: return pair_loci<Form::Xcols, true, false, false>(in, begin, end);
      case BiKernel::bi_cols_logf_fm: return pair_loci<Form::SD, true, false, false>(in, begin, end);
      case BiKernel::bi_cols_log_fm: return pair_loci<Form::LF, true, false, false>(in, begin, end);
      default:
        break;
    }
  }
  assert(false && "the kernels of allelecnt columns never see a held-back move");
  return {};
}

}  // namespace

const char* bi_kernel_name(BiKernel kernel) {
  switch (kernel) {
    case BiKernel::bi_move_tab: return "bi_move_tab";
    case BiKernel::bi_move_logf: return "bi_move_logf";
    case BiKernel::bi_move_log: return "bi_move_log";
    case BiKernel::bi_move_hist: return "bi_move_hist";
    case BiKernel::bi_move_hist_full: return "bi_move_hist_full";
    case BiKernel::bi_move_tabfm: return "bi_move_tabfm";
    case BiKernel::bi_move_logf_fm: return "bi_move_logf_fm";
    case BiKernel::bi_move_logf_fm_full: return "bi_move_logf_fm_full";
    case BiKernel::bi_move_log_fm: return "bi_move_log_fm";
    case BiKernel::bi_cols_tab: return "bi_cols_tab";
    case BiKernel::bi_cols_logf: return "bi_cols_logf";
    case BiKernel::bi_cols_log: return "bi_cols_log";
    case BiKernel::bi_cols_hist: return "bi_cols_hist";
    case BiKernel::bi_cols_tabfm: return "bi_cols_tabfm";
    case BiKernel::bi_cols_logf_fm: return "bi_cols_logf_fm";
    case BiKernel::bi_cols_log_fm: return "bi_cols_log_fm";
  }
  return "?";
}

bool bi_kernel_caches(BiKernel kernel) {
  switch (kernel) {
    case BiKernel::bi_move_tab:
    case BiKernel::bi_move_hist:
    case BiKernel::bi_move_hist_full:
    case BiKernel::bi_cols_tab:
    case BiKernel::bi_cols_hist:
      return false;
    default:
      return true;
  }
}

std::vector<IndexBlock> pair_allele_ranges(int64_t n, int team) {
  if (team < 1) team = 1;
  int64_t chunk = n / team;
  if (chunk % 2 != 0) ++chunk;
  std::vector<IndexBlock> ranges(static_cast<size_t>(team));
  for (int t = 0; t < team; ++t) {
    const int64_t first = 1 + t * chunk;
    const int64_t last = (t == team - 1) ? n : std::min((t + 1) * chunk, n);
    ranges[static_cast<size_t>(t)] = {first, last};
  }
  return ranges;
}

PairPartial estimate_bi_move_tables_scalar(const BiPairInput& in, int64_t begin, int64_t end) {
  assert(in.words != nullptr);
  if (begin >= end) return {};
  return in.sign[0] > 0 ? estimate_moved<true>(in, begin, end) : estimate_moved<false>(in, begin, end);
}

PairPartial estimate_bi_move_tables(const BiPairInput& in, int64_t begin, int64_t end) {
  static const bool wide = wide_estimate_available();
  if (wide) return estimate_bi_move_tables_wide(in, begin, end);
  return estimate_bi_move_tables_scalar(in, begin, end);
}

double pair_table_error_bound(int32_t total, int64_t nloci, const double* logn3) {
  // Recursive summation of n terms whose magnitudes add up to M errs by at most gamma(n) M,
  // gamma(n) = n u / (1 - n u); the products and the per-locus sums of two table entries are
  // covered by counting them as terms. The kernel and the estimate each stay within that bound;
  // the result doubles their sum, for margin.
  const double u = std::numeric_limits<double>::epsilon() / 2.0;
  const double n = static_cast<double>(std::max<int64_t>(2 * int64_t{total}, nloci) + 8);
  const double gamma = n * u / (1.0 - n * u);
  const double magnitude = 3.0 * static_cast<double>(nloci) * std::abs(logn3[total]);
  return 4.0 * gamma * magnitude;
}

PairPartial run_bi_range(BiKernel kernel, const BiPairInput& in, int64_t begin, int64_t end) {
  if (begin >= end) return {};
  return in.words != nullptr ? run_bi_range_from<true>(kernel, in, begin, end)
                             : run_bi_range_from<false>(kernel, in, begin, end);
}

namespace {

// One partial per range (1-based ranges; f takes 0-based begin, end), on threads when `threaded`.
template <typename F>
std::vector<PairPartial> partials_over_ranges(std::span<const IndexBlock> ranges, bool threaded, F&& f) {
  const int64_t nr = static_cast<int64_t>(ranges.size());
  std::vector<PairPartial> parts(static_cast<size_t>(nr));
  if (threaded && nr > 1) {
    par_team_run(static_cast<int>(nr), [&](int t, int team) {
      for (int64_t r = t; r < nr; r += team) {
        const IndexBlock& b = ranges[static_cast<size_t>(r)];
        parts[static_cast<size_t>(r)] = f(b.first - 1, b.last);
      }
    });
  } else {
    for (int64_t r = 0; r < nr; ++r) {
      const IndexBlock& b = ranges[static_cast<size_t>(r)];
      parts[static_cast<size_t>(r)] = f(b.first - 1, b.last);
    }
  }
  return parts;
}

}  // namespace

std::vector<PairPartial> run_bi_kernel(BiKernel kernel, const BiPairInput& in,
                                       std::span<const IndexBlock> ranges, bool threaded) {
  return partials_over_ranges(ranges, threaded, [&](int64_t begin, int64_t end) {
    return run_bi_range(kernel, in, begin, end);
  });
}

std::vector<PairPartial> estimate_bi_move_ranges(const BiPairInput& in,
                                                 std::span<const IndexBlock> ranges, bool threaded) {
  return partials_over_ranges(ranges, threaded, [&](int64_t begin, int64_t end) {
    return begin < end ? estimate_bi_move_tables(in, begin, end) : PairPartial{};
  });
}

BiKernel choose_bi_kernel(const PairChoice& c) {
  const bool x100 = c.L > 100 * (2 * c.m + 1);
  const bool big = c.numindiv > 1999;
  if (c.updateptype == 1) {
    if (c.FrePrior == 1) {
      if (c.U && c.H && c.anygtypemis < 1) return BiKernel::bi_move_hist_full;
      if (c.U && c.H) return BiKernel::bi_move_hist;
      if (c.U) return BiKernel::bi_move_tab;
      return big ? BiKernel::bi_move_log : BiKernel::bi_move_logf;
    }
    if (x100) return BiKernel::bi_move_tabfm;
    if (big) return BiKernel::bi_move_log_fm;
    return c.anygtypemis < 1 ? BiKernel::bi_move_logf_fm_full : BiKernel::bi_move_logf_fm;
  }
  if (c.FrePrior == 1) {
    // On the calling thread histograms pay only when the clusters are much smaller still.
    const bool hist = c.H && (c.threaded || 100 * c.n12 < c.nallallele);
    if (c.U && hist) return BiKernel::bi_cols_hist;
    if (c.U) return BiKernel::bi_cols_tab;
    return big ? BiKernel::bi_cols_log : BiKernel::bi_cols_logf;
  }
  if (x100) return BiKernel::bi_cols_tabfm;
  return big ? BiKernel::bi_cols_log_fm : BiKernel::bi_cols_logf_fm;
}

// --- One-cluster kernels of SNP data -------------------------------------------------------------

PairPartial run_one_range(const OneClusterInput& in, int64_t begin, int64_t end) {
  PairPartial out;
  if (begin >= end) return out;
  const int32_t* cnt = in.count;
  int64_t zeros = 0;
  for (int64_t a = begin; a < end; ++a) zeros += (cnt[a] == 0);
  double sum = 0.0;
  for (int64_t a = begin; a < end; a += 2) {
    const int32_t x = cnt[a];
    const int32_t y = cnt[a + 1];
    const double alpha = in.uniform ? 0.5 : static_cast<double>(in.allelefm[a]);
    const double p = (x + alpha) / (x + y + 1.0);
    const double l1 = std::log(p);
    const double l2 = std::log(1.0 - p);
    if (in.logfre != nullptr) {
      in.logfre[a] = l1;
      in.logfre[a + 1] = l2;
    }
    sum += l1 * (x + alpha) + l2 * (y + 1.0 - alpha);
  }
  out.sum[0] = sum;
  out.zeros[0] = zeros;
  return out;
}

std::vector<PairPartial> run_one_kernel(const OneClusterInput& in,
                                        std::span<const IndexBlock> ranges, bool threaded) {
  const int64_t nr = static_cast<int64_t>(ranges.size());
  std::vector<PairPartial> parts(static_cast<size_t>(nr));
  if (threaded && nr > 1) {
    par_team_run(static_cast<int>(nr), [&](int t, int team) {
      for (int64_t r = t; r < nr; r += team) {
        const IndexBlock& b = ranges[static_cast<size_t>(r)];
        parts[static_cast<size_t>(r)] = run_one_range(in, b.first - 1, b.last);
      }
    });
  } else {
    for (int64_t r = 0; r < nr; ++r) {
      const IndexBlock& b = ranges[static_cast<size_t>(r)];
      parts[static_cast<size_t>(r)] = run_one_range(in, b.first - 1, b.last);
    }
  }
  return parts;
}

}  // namespace grelvantor
