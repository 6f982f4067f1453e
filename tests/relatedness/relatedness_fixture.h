// Relatedness test fixtures: a sample set up as this process's slice in any of the genotype
// forms the estimators read, the estimators run over all blocks of a given size, and a plain
// double-precision O(N^2 L) reference straight from the estimators' definitions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "genotype/genotype.h"
#include "genotype/reader_internal.h"
#include "genotype/sample_fixture.h"
#include "relatedness/relatedness.h"
#include "relatedness/relatedness_internal.h"
#include "run/setup.h"
#include "run/text.h"

namespace grelvantor::testing {

// The forms the estimators read the genotypes in: SNP bit planes through the word kernels or
// through the per-locus kernels, general data as one-byte codes or as allele pairs.
enum class Encoding { snp_words, snp_loci, byte_codes, allele_pairs };

inline const char* encoding_name(Encoding e) {
  switch (e) {
    case Encoding::snp_words: return "SNP words";
    case Encoding::snp_loci: return "SNP per locus";
    case Encoding::byte_codes: return "byte codes";
    case Encoding::allele_pairs: return "allele pairs";
  }
  return "";
}

inline bool is_snp(Encoding e) { return e == Encoding::snp_words || e == Encoding::snp_loci; }

// Loads this process's slice of the sample (an even split of the loci) and sets it up as the
// program would; output files go to `dir`, labels "I1", "I2", ...
inline void load_for_relatedness(const Sample& s, Encoding e, const std::filesystem::path& dir,
                                 int32_t method = 1) {
  reset_records();
  sample = SampleInfo{};
  const auto slice = even_slice(s.L(), par_rank(), par_size());
  const auto first = even_slice(s.L(), 0, par_size());
  load_slice(s, slice[0], slice[1], first[1] - first[0] + 1);
  options.outfile = (dir / "rel").string();
  options.snpgfile = options.outfile + "_G_" + std::to_string(par_rank());
  options.Mthd_R = method;
  for (int32_t i = 1; i <= s.N; ++i) sample.IndivID.push_back("I" + std::to_string(i));
  ::testing::internal::CaptureStdout();
  SetPara();
  if (s.snp) reader::write_snp_stream();
  ::testing::internal::GetCapturedStdout();
  set_genotype_check_values();
  if (e == Encoding::allele_pairs) genotypes.indivgtype3l.clear();
  set_relatedness_word_kernels(e != Encoding::snp_loci);
}

// All pairs by the estimator `method` in blocks of `rows`, on `threads` threads: on process 0
// the N x N matrix (row-major, entry (i, j) at (i - 1) N + j - 1) with the pairs j >= i filled
// and -32768 elsewhere; empty on the other processes. Restores the packed SNP words.
inline std::vector<int16_t> estimate_all(int32_t method, int32_t rows, int threads) {
  const int32_t N = options.numindiv;
  layout.ompthd = threads;
  par_set_threads(threads);
  ::testing::internal::CaptureStdout();
  EstimatorInput input = prepare_estimator_input(method);
  std::vector<int16_t> block(layout.thd0q ? static_cast<size_t>(N) * rows : 1, -32768);
  std::vector<int16_t> all(layout.thd0q ? static_cast<size_t>(N) * N : 0, -32768);
  for (int32_t i1 = 1; i1 <= N; i1 += rows) {
    const int32_t i2 = std::min(i1 + rows - 1, N);
    const int32_t flag = layout.thd0q ? 1 : 0;
    if (method == 1) {
      Dolv(i1, i2, i2 - i1 + 1, block, "\r  " + itod(i1), flag, 32767, input);
    } else {
      LynchRitland(i1, i2, i2 - i1 + 1, block, "\r  " + itod(i1), flag, 32767, input);
    }
    if (!layout.thd0q) continue;
    for (int32_t i = i1; i <= i2; ++i) {
      for (int32_t j = i; j <= N; ++j) {
        all[static_cast<size_t>((i - 1) * N + j - 1)] = block[static_cast<size_t>((j - 1) + N * (i - i1))];
      }
    }
  }
  if (options.AllSNP == 1) readgtype(2, "test");
  ::testing::internal::GetCapturedStdout();
  par_set_threads(1);
  layout.ompthd = 1;
  return all;
}

// --- The plain reference -------------------------------------------------------------------------

// Allele frequencies of a locus from every known allele copy (a genotype with one allele missing
// still counts its known allele); [a] for allele a = 1..k.
inline std::vector<double> frequencies(const Sample& s, int32_t l) {
  const int32_t k = s.numallele[static_cast<size_t>(l - 1)];
  std::vector<double> p(static_cast<size_t>(k + 1), 0.0);
  double total = 0.0;
  for (const Pair& g : s.pairs[static_cast<size_t>(l - 1)]) {
    for (int32_t a : g) {
      if (a >= 1 && a <= k) {
        p[static_cast<size_t>(a)] += 1.0;
        total += 1.0;
      }
    }
  }
  for (double& x : p) x = total > 0 ? x / total : 0.0;
  return p;
}

inline int16_t scaled(double r) {
  return static_cast<int16_t>(std::lround(std::min(1.0, std::max(-1.0, r)) * 32767.0));
}

inline bool typed(const Pair& g) { return g[0] >= 1 && g[1] >= 1; }

// Runs add(l, p, i, j, x, y) for every locus l of two or more alleles (p its frequencies) and
// every pair i <= j (0-based) typed there, with genotypes x and y; then returns value(i, j) for
// every pair i <= j (-32768 elsewhere), N x N row-major.
template <typename Add, typename Value>
std::vector<int16_t> over_typed_pairs(const Sample& s, Add add, Value value) {
  const int32_t N = s.N;
  for (int32_t l = 1; l <= s.L(); ++l) {
    if (s.numallele[static_cast<size_t>(l - 1)] < 2) continue;
    const std::vector<double> p = frequencies(s, l);
    const auto& g = s.pairs[static_cast<size_t>(l - 1)];
    for (int32_t i = 0; i < N; ++i) {
      if (!typed(g[static_cast<size_t>(i)])) continue;
      for (int32_t j = i; j < N; ++j) {
        if (typed(g[static_cast<size_t>(j)])) add(l, p, i, j, g[static_cast<size_t>(i)], g[static_cast<size_t>(j)]);
      }
    }
  }
  std::vector<int16_t> out(static_cast<size_t>(N) * N, -32768);
  for (int32_t i = 0; i < N; ++i) {
    for (int32_t j = i; j < N; ++j) out[static_cast<size_t>(i) * N + j] = i == j ? 32767 : value(i, j);
  }
  return out;
}

// Dolv: r = sum over loci typed in both of (S - avgsim) over the sum of (1 - avgsim); a pair
// without any information gets 0, every individual 32767 with itself.
inline std::vector<int16_t> reference_dolv(const Sample& s) {
  const auto N = static_cast<size_t>(s.N);
  std::vector<double> A(N * N, 0.0), B(A.size(), 0.0);
  auto add = [&](int32_t, const std::vector<double>& p, int32_t i, int32_t j, const Pair& x, const Pair& y) {
    double avgsim = 0.0;
    for (size_t a = 1; a < p.size(); ++a) avgsim += p[a] * p[a] * (2.0 - p[a]);
    const int m = (x[0] == y[0]) + (x[0] == y[1]) + (x[1] == y[0]) + (x[1] == y[1]);
    const double S = x == y ? 1.0 : (m == 0 ? 0.0 : (m == 1 ? 0.5 : 0.75));
    A[static_cast<size_t>(i) * N + static_cast<size_t>(j)] += S - avgsim;
    B[static_cast<size_t>(i) * N + static_cast<size_t>(j)] += 1.0 - avgsim;
  };
  return over_typed_pairs(s, add, [&](int32_t i, int32_t j) -> int16_t {
    const size_t at = static_cast<size_t>(i) * N + static_cast<size_t>(j);
    return B[at] == 0.0 ? 0 : scaled((A[at] + 1e-37) / (B[at] + 1e-37));
  });
}

// Lynch-Ritland with a' = 0.5 / p (a two-allele locus at 0.499 < p < 0.501 taken as 0.501 and
// 0.499): X sums the matches of the two pairs weighted by a', minus 2, Wi and Wj each
// individual's X with itself; r = (X / Wi + X / Wj) / 2; 32767 on the diagonal.
inline std::vector<int16_t> reference_lynch_ritland(const Sample& s) {
  const auto N = static_cast<size_t>(s.N);
  std::vector<double> X(N * N, 0.0), Wi(X.size(), 0.0), Wj(X.size(), 0.0);
  auto add = [&](int32_t, std::vector<double> p, int32_t i, int32_t j, const Pair& x, const Pair& y) {
    if (p.size() == 3 && p[1] > 0.499 && p[1] < 0.501) p = {0.0, 0.501, 0.499};
    auto contribution = [&](const Pair& u, const Pair& v) {
      double sum = -2.0;
      for (int32_t a : u) {
        for (int32_t b : v) sum += a == b ? 0.5 / p[static_cast<size_t>(a)] : 0.0;
      }
      return sum;
    };
    const size_t at = static_cast<size_t>(i) * N + static_cast<size_t>(j);
    X[at] += contribution(x, y);
    Wi[at] += contribution(x, x);
    Wj[at] += contribution(y, y);
  };
  return over_typed_pairs(s, add, [&](int32_t i, int32_t j) {
    const size_t at = static_cast<size_t>(i) * N + static_cast<size_t>(j);
    return scaled((1.0 / (Wi[at] + 1e-37) + 1.0 / (Wj[at] + 1e-37)) * X[at] * 0.5);
  });
}

inline std::vector<int16_t> reference_relatedness(const Sample& s, int32_t method) {
  return method == 1 ? reference_dolv(s) : reference_lynch_ritland(s);
}

// Every stored pair within one unit of the reference; returns the number of pairs off by one.
inline int64_t expect_within_one_unit(const std::vector<int16_t>& got,
                                      const std::vector<int16_t>& want, int32_t N,
                                      const std::string& what) {
  int64_t off = 0;
  int64_t failures = 0;
  for (int32_t i = 1; i <= N; ++i) {
    for (int32_t j = i; j <= N; ++j) {
      const size_t at = static_cast<size_t>(i - 1) * N + j - 1;
      const int d = std::abs(got[at] - want[at]);
      off += d == 1;
      if (d > 1 && ++failures <= 5) {
        ADD_FAILURE() << what << ": pair (" << i << ", " << j << ") stored " << got[at]
                      << ", reference " << want[at];
      }
    }
  }
  EXPECT_EQ(failures, 0) << what;
  return off;
}

}  // namespace grelvantor::testing
