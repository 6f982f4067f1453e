// Kernels of two-allele data: every local locus owns the two positions 2j and 2j + 1.
//
// One template per way of walking the loci (per locus, complete-data shortcut, histograms), with
// the evaluation form, the caching and the copy to moveallele as template parameters; the named
// kernels are the combinations the likelihood driver selects. Precision follows each form: where
// a form is single precision the float value is computed and then widened.
#include <cassert>
#include <cmath>

#include "likelihood/kernels.h"

namespace grelvantor {

namespace {

enum class Form { T, S, L, Xmove, Xcols, SF, SD, LF };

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
template <Form F, bool Cache, bool Copy>
PairPartial pair_loci(const BiPairInput& in, int64_t begin, int64_t end) {
  PairPartial out;
  for (int c = 0; c < 2; ++c) {
    const int32_t* cnt = in.count[c];
    double* lf = in.logfre[c];
    int32_t* mv = in.moveallele[c];
    double sum = 0.0;
    int64_t zeros = 0;
    for (int64_t a = begin; a < end; a += 2) {
      const int32_t x = cnt[a];
      const int32_t y = cnt[a + 1];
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
    }
    out.sum[c] = sum;
    out.zeros[c] = zeros;
  }
  return out;
}

// Table form without missing genotypes: every locus of a cluster has the total n of the range's
// first locus, so the second count is n - x and the denominator term is subtracted once.
template <bool Copy>
PairPartial pair_table_complete(const BiPairInput& in, int64_t begin, int64_t end) {
  PairPartial out;
  if (begin >= end) return out;
  const int64_t nloci = (end - begin + 1) / 2;
  for (int c = 0; c < 2; ++c) {
    const int32_t* cnt = in.count[c];
    int32_t* mv = in.moveallele[c];
    const int32_t n = cnt[begin] + cnt[begin + 1];
    double sum = -static_cast<double>(nloci) * in.logn3[n];
    int64_t zeros = 0;
    for (int64_t a = begin; a < end; a += 2) {
      const int32_t x = cnt[a];
      assert(x >= 0 && x <= n);
      zeros += (x == 0) | (x == n);
      if constexpr (Copy) {
        mv[a] = x;
        mv[a + 1] = n - x;
      }
      sum += in.logn2[x] + in.logn2[n - x];
    }
    out.sum[c] = sum;
    out.zeros[c] = zeros;
  }
  return out;
}

// Single-precision allelefm form without missing genotypes: the total is that of the slice's
// first locus and the reciprocal of total + 1 is formed once.
PairPartial pair_sf_complete(const BiPairInput& in, int64_t begin, int64_t end) {
  PairPartial out;
  if (begin >= end) return out;
  for (int c = 0; c < 2; ++c) {
    const int32_t* cnt = in.count[c];
    double* lf = in.logfre[c];
    const int32_t n = cnt[0] + cnt[1];
    const float recip = 1.0f / (static_cast<float>(n) + 1.0f);
    double sum = 0.0;
    int64_t zeros = 0;
    for (int64_t a = begin; a < end; a += 2) {
      const int32_t x = cnt[a];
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
    }
    out.sum[c] = sum;
    out.zeros[c] = zeros;
  }
  return out;
}

// Histogram form without missing genotypes: one histogram of the first-allele counts; each
// distinct count costs one table product. ZerosPerLocus: count zero alleles locus by locus
// (bi_cols_hist) instead of from the histogram ends (bi_move_hist_full).
template <bool Copy, bool ZerosPerLocus>
PairPartial pair_hist_complete(const BiPairInput& in, int64_t begin, int64_t end) {
  PairPartial out;
  if (begin >= end) return out;
  const int64_t nloci = (end - begin + 1) / 2;
  std::vector<int32_t> hist;
  for (int c = 0; c < 2; ++c) {
    const int32_t* cnt = in.count[c];
    int32_t* mv = in.moveallele[c];
    const int32_t n = cnt[begin] + cnt[begin + 1];
    hist.assign(static_cast<size_t>(n) + 1, 0);
    int64_t zeros = 0;
    for (int64_t a = begin; a < end; a += 2) {
      const int32_t x = cnt[a];
      assert(x >= 0 && x <= n);
      ++hist[static_cast<size_t>(x)];
      if constexpr (Copy) {
        mv[a] = x;
        mv[a + 1] = n - x;
      }
      if constexpr (ZerosPerLocus) zeros += (x == 0) | (x == n);
    }
    if constexpr (!ZerosPerLocus) zeros = hist[0] + hist[static_cast<size_t>(n)];
    double sum = -static_cast<double>(nloci) * in.logn3[n];
    const int32_t wmax = std::min(in.total[c], n);
    for (int32_t w = 1; w <= wmax; ++w) {
      const int32_t h = hist[static_cast<size_t>(w)] + hist[static_cast<size_t>(n - w)];
      if (h >= 1) sum += h * in.logn2[w];
    }
    out.sum[c] = sum;
    out.zeros[c] = zeros;
  }
  return out;
}

// Histogram form of bi_move_hist (missing genotypes): A = counts at incomplete loci, B = first
// counts at complete loci, D = locus totals; n = the cluster's gene copies.
PairPartial pair_hist_move_missing(const BiPairInput& in, int64_t begin, int64_t end) {
  PairPartial out;
  if (begin >= end) return out;
  std::vector<int32_t> ha, hb, hd;
  for (int c = 0; c < 2; ++c) {
    const int32_t* cnt = in.count[c];
    const int32_t n = in.total[c];
    const size_t size = static_cast<size_t>(n) + 1;
    ha.assign(size, 0);
    hb.assign(size, 0);
    hd.assign(size, 0);
    for (int64_t a = begin; a < end; a += 2) {
      const int32_t x = cnt[a];
      const int32_t y = cnt[a + 1];
      assert(x >= 0 && y >= 0 && x + y <= n);
      if (x + y == n) {
        ++hb[static_cast<size_t>(x)];
        ++hd[static_cast<size_t>(n)];
      } else {
        ++ha[static_cast<size_t>(x)];
        ++ha[static_cast<size_t>(y)];
        ++hd[static_cast<size_t>(x + y)];
      }
    }
    out.zeros[c] = ha[0] + hb[0] + hb[static_cast<size_t>(n)];
    double sum = 0.0;
    for (int32_t w = 0; w <= n; ++w) {
      const size_t i = static_cast<size_t>(w);
      const int32_t alleles = ha[i] + hb[i] + hb[static_cast<size_t>(n - w)];
      if (hd[i] >= 1) sum -= hd[i] * in.logn3[w];
      if (alleles >= 1) sum += alleles * in.logn2[w];
    }
    out.sum[c] = sum;
  }
  return out;
}

// Histogram form of bi_cols_hist with missing genotypes: A = counts of all alleles, D = totals.
PairPartial pair_hist_cols_missing(const BiPairInput& in, int64_t begin, int64_t end) {
  PairPartial out;
  if (begin >= end) return out;
  std::vector<int32_t> ha, hd;
  for (int c = 0; c < 2; ++c) {
    const int32_t* cnt = in.count[c];
    int32_t* mv = in.moveallele[c];
    const int32_t n = in.total[c];
    ha.assign(static_cast<size_t>(n) + 1, 0);
    hd.assign(static_cast<size_t>(n) + 1, 0);
    for (int64_t a = begin; a < end; a += 2) {
      const int32_t x = cnt[a];
      const int32_t y = cnt[a + 1];
      assert(x >= 0 && y >= 0 && x + y <= n);
      mv[a] = x;
      mv[a + 1] = y;
      ++ha[static_cast<size_t>(x)];
      ++ha[static_cast<size_t>(y)];
      ++hd[static_cast<size_t>(x + y)];
    }
    out.zeros[c] = ha[0];
    double sum = 0.0;
    for (int32_t w = 0; w <= n; ++w) {
      const size_t i = static_cast<size_t>(w);
      if (hd[i] >= 1) sum -= hd[i] * in.logn3[w];
      if (ha[i] >= 1) sum += ha[i] * in.logn2[w];
    }
    out.sum[c] = sum;
  }
  return out;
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

PairPartial run_bi_range(BiKernel kernel, const BiPairInput& in, int64_t begin, int64_t end) {
  if (begin >= end) return {};
  switch (kernel) {
    case BiKernel::bi_move_tab:
      return in.complete_data ? pair_table_complete<false>(in, begin, end)
                              : pair_loci<Form::T, false, false>(in, begin, end);
    case BiKernel::bi_move_logf: return pair_loci<Form::S, true, false>(in, begin, end);
    case BiKernel::bi_move_log: return pair_loci<Form::L, true, false>(in, begin, end);
    case BiKernel::bi_move_hist: return pair_hist_move_missing(in, begin, end);
    case BiKernel::bi_move_hist_full: return pair_hist_complete<false, false>(in, begin, end);
    case BiKernel::bi_move_tabfm: return pair_loci<Form::Xmove, true, false>(in, begin, end);
    case BiKernel::bi_move_logf_fm: return pair_loci<Form::SF, true, false>(in, begin, end);
    case BiKernel::bi_move_logf_fm_full: return pair_sf_complete(in, begin, end);
    case BiKernel::bi_move_log_fm: return pair_loci<Form::LF, true, false>(in, begin, end);
    case BiKernel::bi_cols_tab:
      // On the calling thread complete data take the shortcut form; the values are the same.
      return (in.complete_data && !in.threaded) ? pair_table_complete<true>(in, begin, end)
                                                : pair_loci<Form::T, false, true>(in, begin, end);
    case BiKernel::bi_cols_logf: return pair_loci<Form::S, true, false>(in, begin, end);
    case BiKernel::bi_cols_log: return pair_loci<Form::L, true, false>(in, begin, end);
    case BiKernel::bi_cols_hist:
      return in.complete_data ? pair_hist_complete<true, true>(in, begin, end)
                              : pair_hist_cols_missing(in, begin, end);
    case BiKernel::bi_cols_tabfm: return pair_loci<Form::Xcols, true, false>(in, begin, end);
    case BiKernel::bi_cols_logf_fm: return pair_loci<Form::SD, true, false>(in, begin, end);
    case BiKernel::bi_cols_log_fm: return pair_loci<Form::LF, true, false>(in, begin, end);
  }
  return {};
}

std::vector<PairPartial> run_bi_kernel(BiKernel kernel, const BiPairInput& in,
                                       std::span<const IndexBlock> ranges, bool threaded) {
  const int64_t nr = static_cast<int64_t>(ranges.size());
  std::vector<PairPartial> parts(static_cast<size_t>(nr));
  if (threaded && nr > 1) {
    par_team_run(static_cast<int>(nr), [&](int t, int team) {
      for (int64_t r = t; r < nr; r += team) {
        const IndexBlock& b = ranges[static_cast<size_t>(r)];
        parts[static_cast<size_t>(r)] = run_bi_range(kernel, in, b.first - 1, b.last);
      }
    });
  } else {
    for (int64_t r = 0; r < nr; ++r) {
      const IndexBlock& b = ranges[static_cast<size_t>(r)];
      parts[static_cast<size_t>(r)] = run_bi_range(kernel, in, b.first - 1, b.last);
    }
  }
  return parts;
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
