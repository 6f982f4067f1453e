// Kernels of allele-coded data: loci with one allele, two alleles or more, walked locus by locus
// because the number of alleles changes from locus to locus. multi_cols has a shortcut for a
// single moved individual: the log frequencies from before the move, shifted by the change of
// each cluster's denominator, with only the moved individual's alleles recomputed.
#include <cmath>

#include "likelihood/kernels.h"

namespace grelvantor {

namespace {

// A locus with one allele: its frequency is 1 in both clusters; its count is set to 1 so that
// later frequency passes see a known allele.
inline void single_allele_locus(const CodedInput& in, int64_t o) {
  for (int c = 0; c < 2; ++c) {
    in.count[c][o] = 1;
    in.logfre[c][o] = 0.0;
  }
}

template <bool X100>
PairPartial max2_loci(const CodedInput& in, int64_t first, int64_t last) {
  PairPartial out;
  for (int64_t j = first; j <= last; ++j) {
    const int64_t o = in.alleleoff[j];
    const int64_t width = in.alleleoff[j + 1] - o;
    if (width != 2) {
      // A locus without any allele (typed in no individual) adds nothing and owns no position.
      if (width == 1) single_allele_locus(in, o);
      continue;
    }
    for (int c = 0; c < 2; ++c) {
      const int32_t x = in.count[c][o];
      const int32_t y = in.count[c][o + 1];
      out.zeros[c] += (x == 0) + (y == 0);
      double l1, l2, term;
      if constexpr (X100) {
        const int32_t i = in.iallelefm[o];
        const double alpha = static_cast<double>(in.allelefm[o]);
        const double e = in.logn1[x + y] + kLn100;
        l1 = in.logn1[100 * x + i - 1] - e;
        l2 = in.logn1[100 * y + 99 - i] - e;
        term = l1 * (x + alpha) + l2 * (y + (1.0 - alpha));
      } else {
        const double e = in.logn1[x + y] + kLn2;
        l1 = in.logn1[2 * x] - e;
        l2 = in.logn1[2 * y] - e;
        term = l1 * (x + 0.5) + l2 * (y + 0.5);
      }
      in.logfre[c][o] = l1;
      in.logfre[c][o + 1] = l2;
      out.sum[c] += term;
    }
  }
  return out;
}

// The pieces of a multi-allelic locus with m alleles, chosen once per locus.
struct MultiLocus {
  const CodedInput& in;
  int32_t m;
  bool uniform;
  bool count_table;  // FrePrior 1 and m * G <= L
  bool x100_table;   // FrePrior 2 and L >= 100 (G + 1)
  bool denom_table;  // L >= G

  // ln(count + alpha) of position a.
  double numerator_log(int32_t count, int64_t a) const {
    if (uniform) {
      if (count_table) return in.logn1[static_cast<int64_t>(count) * m] - in.logn1[m - 1];
      return std::log(count + 1.0 / m);
    }
    if (x100_table) return in.logn1[100 * static_cast<int64_t>(count) + in.iallelefm[a] - 1] - kLn100;
    return static_cast<double>(std::log(static_cast<float>(count) + in.allelefm[a]));
  }
  // The weight count + alpha: double for the uniform prior and the x100 table, else single.
  double weight(int32_t count, int64_t a) const {
    if (uniform) return count + 1.0 / m;
    if (x100_table) return count + static_cast<double>(in.allelefm[a]);
    return static_cast<double>(static_cast<float>(count) + in.allelefm[a]);
  }
  // The weight of the shifted values of the single-move shortcut.
  double shifted_weight(int32_t count, int64_t a) const {
    if (uniform) return count + 1.0 / m;
    return static_cast<double>(static_cast<float>(count) + in.allelefm[a]);
  }
  // ln(i + 1) of a denominator index i = N - 1.
  double denominator_log(int32_t i) const {
    if (denom_table) return in.logn1[i];
    return static_cast<double>(std::log(static_cast<float>(i) + 1.0f));
  }
};

PairPartial multi_loci(const CodedInput& in, int64_t first, int64_t last) {
  PairPartial out;
  for (int64_t j = first; j <= last; ++j) {
    const int64_t o = in.alleleoff[j];
    const int32_t m = in.numallele[j];
    if (m == 2) {
      for (int c = 0; c < 2; ++c) {
        const int32_t x = in.count[c][o];
        const int32_t y = in.count[c][o + 1];
        out.zeros[c] += (x == 0) + (y == 0);
        const float w1 = static_cast<float>(x) + in.allelefm[o];
        const float w2 = static_cast<float>(y) + in.allelefm[o + 1];
        const double p = static_cast<double>(w1) / (x + y + 1.0);
        const double l1 = std::log(p);
        const double l2 = std::log(1.0 - p);
        in.logfre[c][o] = l1;
        in.logfre[c][o + 1] = l2;
        out.sum[c] += l1 * static_cast<double>(w1) + l2 * static_cast<double>(w2);
      }
      continue;
    }
    if (m < 2) {
      if (m == 1) single_allele_locus(in, o);
      continue;
    }
    const MultiLocus ml{in, m, in.FrePrior == 1,
                        in.FrePrior == 1 && static_cast<int64_t>(m) * in.G <= in.L,
                        in.FrePrior != 1 && in.L >= 100 * (in.G + 1), in.L >= in.G};
    const int32_t row = in.locus3[j] - 1;
    int32_t total[2];
    double lambda[2];
    for (int c = 0; c < 2; ++c) {
      total[c] = in.numgene3[c][row];
      lambda[c] = ml.denominator_log(total[c] - 1);
    }
    if (in.gainer == 0) {
      for (int64_t a = o; a < o + m; ++a) {
        for (int c = 0; c < 2; ++c) {
          const int32_t cnt = in.count[c][a];
          out.zeros[c] += (cnt == 0);
          const double lf = ml.numerator_log(cnt, a) - lambda[c];
          in.logfre[c][a] = lf;
          out.sum[c] += ml.weight(cnt, a) * lf;
        }
      }
      continue;
    }
    // Single-move shortcut. The gaining cluster's denominator grew from N - d to N, the losing
    // one's shrank from N + d to N.
    const int32_t d = in.indgene[j];
    double shift[2];
    for (int c = 0; c < 2; ++c) {
      const int32_t before = (c + 1 == in.gainer) ? total[c] - 1 - d : total[c] - 1 + d;
      shift[c] = ml.denominator_log(before) - ml.denominator_log(total[c] - 1);
    }
    for (int64_t a = o; a < o + m; ++a) {
      for (int c = 0; c < 2; ++c) {
        const int32_t cnt = in.count[c][a];
        out.zeros[c] += (cnt == 0);
        const double lf = static_cast<double>(in.allelep[c][a * in.allelep_stride]) + shift[c];
        in.logfre[c][a] = lf;
        out.sum[c] += ml.shifted_weight(cnt, a) * lf;
      }
    }
    // The moved individual's alleles changed their numerators: recompute them.
    const int32_t i1 = in.indgene2[2 * j];
    const int32_t i2 = in.indgene2[2 * j + 1];
    if (i2 <= 0) continue;
    int32_t changed[2] = {i2, 0};
    int nchanged = 1;
    if (i1 > 0 && i1 != i2) {
      changed[0] = i1;
      changed[1] = i2;
      nchanged = 2;
    }
    for (int k = 0; k < nchanged; ++k) {
      const int64_t a = o + changed[k] - 1;
      for (int c = 0; c < 2; ++c) {
        const int32_t cnt = in.count[c][a];
        const double fresh = ml.numerator_log(cnt, a) - lambda[c];
        out.sum[c] += (fresh - in.logfre[c][a]) * ml.weight(cnt, a);
        in.logfre[c][a] = fresh;
      }
    }
  }
  return out;
}

}  // namespace

PairPartial run_coded_range(CodedKernel kernel, const CodedInput& in, int64_t first,
                            int64_t last) {
  if (first > last) return {};
  switch (kernel) {
    case CodedKernel::max2_cols_tab: return max2_loci<false>(in, first, last);
    case CodedKernel::max2_cols_tabfm: return max2_loci<true>(in, first, last);
    case CodedKernel::multi_cols: return multi_loci(in, first, last);
  }
  return {};
}

std::vector<PairPartial> run_coded_kernel(CodedKernel kernel, const CodedInput& in, int team,
                                          bool threaded) {
  if (team < 1 || !threaded) team = 1;
  std::vector<PairPartial> parts(static_cast<size_t>(team));
  if (team > 1) {
    par_team_run(team, [&](int r, int) {
      const IndexBlock b = thread_block(0, in.nloci - 1, r, team);
      parts[static_cast<size_t>(r)] = run_coded_range(kernel, in, b.first, b.last);
    });
  } else {
    parts[0] = run_coded_range(kernel, in, 0, in.nloci - 1);
  }
  return parts;
}

PairPartial run_logpass_range(const LogpassInput& in, int64_t begin, int64_t end) {
  PairPartial out;
  for (int c = 0; c < 2; ++c) {
    const double* f = in.freq[c];
    const int32_t* cnt = in.count[c];
    double* lf = in.logfre[c];
    double sum = 0.0;
    for (int64_t a = begin; a < end; ++a) {
      const double l = std::log(f[a]);
      lf[a] = l;
      sum += static_cast<double>(static_cast<float>(cnt[a]) + in.allelefm[a]) * l;
    }
    out.sum[c] = sum;
  }
  return out;
}

std::vector<PairPartial> run_logpass_kernel(const LogpassInput& in, int64_t n, int team,
                                            bool threaded) {
  if (team < 1 || !threaded) team = 1;
  std::vector<PairPartial> parts(static_cast<size_t>(team));
  if (team > 1) {
    par_team_run(team, [&](int r, int) {
      const IndexBlock b = thread_block(1, n, r, team);
      parts[static_cast<size_t>(r)] = run_logpass_range(in, b.first - 1, b.last);
    });
  } else {
    parts[0] = run_logpass_range(in, 0, n);
  }
  return parts;
}

}  // namespace grelvantor
