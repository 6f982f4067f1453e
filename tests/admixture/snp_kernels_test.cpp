// The estimate's SNP kernels against straightforward per-locus computations, on random codes with
// missing genotypes and slices that start and end inside a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "admixture/admixture_internal.h"
#include "admixture/allele_count_lanes.h"
#include "admixture/copy_frequency_lanes.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/inbreeding_summary.h"
#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {
namespace {

struct SnpSlice {
  int32_t mkl1, mkl2;
  double missing;  // share of missing codes
};

// Individual 1's codes at the loci mkl1..mkl2 packed 16 to a word from mkl1 on.
std::vector<int8_t> set_snp_codes(const SnpSlice& s, std::mt19937& rng) {
  options.AllSNP = 1;
  options.numindiv = 1;
  layout.mkl1 = s.mkl1;
  layout.mkl2 = s.mkl2;
  GenotypeStore& g = genotypes;
  g.maxnumallele = 2;
  g.snpgtype.resize(1, 2, 0, 3);
  const int8_t pairs[4][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}};
  for (int c = 0; c <= 3; ++c) {
    g.snpgtype(1, c) = pairs[c][0];
    g.snpgtype(2, c) = pairs[c][1];
  }
  const int32_t n = s.mkl2 - s.mkl1 + 1;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<int8_t> codes(static_cast<size_t>(n));
  g.indivgtype1.resize(1, 1, 0, (n + 15) / 16);
  for (int32_t at = 0; at < n; ++at) {
    const int8_t code = u(rng) < s.missing ? 0 : static_cast<int8_t>(1 + rng() % 3);
    codes[static_cast<size_t>(at)] = code;
    uint32_t w = static_cast<uint32_t>(g.indivgtype1(1, at / 16));
    w |= static_cast<uint32_t>(code) << (2 * (at % 16));
    g.indivgtype1(1, at / 16) = static_cast<int32_t>(w);
  }
  moves.snp1.resize(s.mkl1, s.mkl2);
  admixvar.il.resize(s.mkl1, s.mkl2);
  admixvar.locusloc.resize(s.mkl1, s.mkl2);
  admixvar.locus.resize(s.mkl1, s.mkl2);
  return codes;
}

// On one thread and on three (blocks of a few words each, where the build has threads).
TEST(SnpKernels, WordwiseClassesEqualTheLocusByLocusRules) {
  std::mt19937 rng(20261214);
  const SnpSlice slices[] = {{1, 1, 0.0},      {1, 16, 0.5},   {1, 17, 0.1},   {5, 40, 0.0},
                             {17, 300, 0.2},   {3, 1000, 1.0}, {2, 999, 0.05}, {100, 131, 0.3}};
  const LocusThreading kept = locus_threading;
  locus_threading.copies = 16;
  for (const int threads : {1, 3}) {
    for (const SnpSlice& s : slices) {
      layout.ompthd = threads;
      par_set_threads(threads);
      const std::vector<int8_t> codes = set_snp_codes(s, rng);
      classify_genotypes(1);
      const AdmixVar& v = admixvar;
      // The classes, columns and lists as the per-locus rules give them.
      std::vector<int32_t> homs, hets;
      int32_t n = 0;
      for (int32_t l = s.mkl1; l <= s.mkl2; ++l) {
        const int8_t code = codes[static_cast<size_t>(l - s.mkl1)];
        const int8_t cls = code == 0 ? 0 : code == 3 ? 3 : 2;
        ASSERT_EQ(moves.snp1(l), code) << l;
        ASSERT_EQ(v.il(l), cls) << l;
        ASSERT_EQ(v.locusloc(l), n) << l;
        if (cls == 0) continue;
        ++n;
        (cls == 2 ? homs : hets).push_back(l);
      }
      EXPECT_EQ(v.ncols, n);
      EXPECT_EQ(v.NL23, (std::array<int32_t, 2>{static_cast<int32_t>(homs.size()),
                                                static_cast<int32_t>(hets.size())}));
      std::vector<int32_t> listed = homs;
      listed.insert(listed.end(), hets.begin(), hets.end());
      for (size_t r = 0; r < listed.size(); ++r) {
        ASSERT_EQ(v.locus(s.mkl1 + static_cast<int32_t>(r)), listed[r]) << r;
      }
      EXPECT_EQ(v.fixedcol, s.mkl2 - s.mkl1 == v.locusloc(s.mkl2));
      EXPECT_EQ(v.lasthom, static_cast<int32_t>(homs.size()) - 1);
    }
  }
  locus_threading = kept;
  layout.ompthd = 1;
  par_set_threads(1);
}

// One locus's copy frequencies in the locus-by-locus form: the removal of each copy shared by
// weight times frequency, then (total - removed) / (locus total - removed), floored and capped.
template <int KK>
std::array<float, KK> locus_by_locus(const copy_lanes::Batch<KK>& b, int m, const double* q2) {
  auto stored = [](double quotient) {
    const float x = static_cast<float>(quotient);
    if (!(x >= copy_lanes::kFloor)) return copy_lanes::kFloor;
    return std::min(x, copy_lanes::kCeiling);
  };
  auto removal = [&](const double (*f)[copy_lanes::kWidth], double r, double* d) {
    double total = 0.0;
    for (int k = 0; k < KK; ++k) total += (d[k] = q2[k] * f[k][m]);
    const double scale = r / total;
    for (int k = 0; k < KK; ++k) d[k] *= scale;
  };
  std::array<float, KK> out{};
  double d1[KK], d2[KK];
  removal(b.fx, b.rx[m], d1);
  if (((b.het >> m) & 1u) == 0) {
    for (int k = 0; k < KK; ++k) out[k] = stored((b.gx[k][m] - d1[k]) / (b.S[k][m] - d1[k]));
    return out;
  }
  removal(b.fy, b.ry[m], d2);
  bool removable = true;
  for (int k = 0; k < KK; ++k) removable = removable && d2[k] < b.S[k][m] - d1[k];
  for (int k = 0; k < KK; ++k) {
    out[k] = removable ? stored((b.gx[k][m] - d1[k]) / (b.S[k][m] - d1[k] - d2[k])) : stored(b.fx[k][m]);
  }
  return out;
}

template <int KK>
void check_lanes(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<float> columns(static_cast<size_t>(KK * copy_lanes::kWidth));
  for (int round = 0; round < 400; ++round) {
    copy_lanes::Batch<KK> b;
    double q2[KK];
    for (int k = 0; k < KK; ++k) q2[k] = u(rng) * (k == 0 ? 2.0 : 1.0);
    b.n = 1 + static_cast<int32_t>(rng() % copy_lanes::kWidth);
    for (int m = 0; m < b.n; ++m) {
      for (int k = 0; k < KK; ++k) {
        // Small totals make some removals larger than the counts (the not-removable case).
        b.S[k][m] = round % 3 == 0 ? 0.5 + 2.0 * u(rng) : 5.0 + 500.0 * u(rng);
        b.gx[k][m] = b.S[k][m] * u(rng);
        b.fx[k][m] = b.gx[k][m] / b.S[k][m];
        b.fy[k][m] = 1.0 - b.fx[k][m];
      }
      const bool het = rng() % 2 == 0;
      if (het) b.het |= 1u << m;
      b.rx[m] = het ? u(rng) : 2.0 * u(rng);
      b.ry[m] = het ? u(rng) : 0.0;
      b.out[m] = columns.data() + m * KK;
    }
    std::vector<std::array<float, KK>> expected;
    for (int m = 0; m < b.n; ++m) expected.push_back(locus_by_locus<KK>(b, m, q2));
    copy_lanes::flush(b, q2);
    for (int m = 0; m < static_cast<int>(expected.size()); ++m) {
      for (int k = 0; k < KK; ++k) {
        ASSERT_EQ(columns[static_cast<size_t>(m * KK + k)], expected[static_cast<size_t>(m)][k])
            << "K " << KK << " round " << round << " lane " << m << " cluster " << k;
      }
    }
  }
}

TEST(SnpKernels, LaneCopyFrequenciesEqualTheLocusByLocusForm) {
  std::mt19937 rng(7);
  check_lanes<2>(rng);
  check_lanes<3>(rng);
  check_lanes<4>(rng);
}

// The counts of one SNP locus in the locus-by-locus form: each individual's copies shared over
// the clusters by proportion times frequency, individual after individual.
template <int KK>
void count_locus_by_locus(const float* q, const int32_t* words, uint32_t shift, int32_t N,
                          const double* p1, const double* p2, double* c1, double* c2) {
  auto share = [&](const float* qi, const double* pj, double* cj, double m) {
    double w[KK], sum = 0.0;
    for (int k = 0; k < KK; ++k) sum += (w[k] = static_cast<double>(qi[k]) * pj[k]);
    if (!(sum > 0.0)) return;
    const double part = m / sum;
    for (int k = 0; k < KK; ++k) cj[k] += w[k] * part;
  };
  for (int32_t i = 0; i < N; ++i) {
    const uint32_t code = (static_cast<uint32_t>(words[i]) >> shift) & 3u;
    const float* qi = q + static_cast<int64_t>(i) * KK;
    if (code == 1u) share(qi, p1, c1, 2.0);
    if (code == 2u) share(qi, p2, c2, 2.0);
    if (code == 3u) {
      share(qi, p1, c1, 1.0);
      share(qi, p2, c2, 1.0);
    }
  }
}

// Batches for the lane kernels: how many lanes are used, how many word columns they read (lane
// m reads column m % columns, at a random shift) and whether every third individual's
// proportions are all zero (its copies go nowhere). Every column gives individuals 0..3 the codes
// 0..3 at all shifts; the rest of the words are random.
struct CountLanesCase {
  int32_t used, columns;
  bool empty_rows;
};

const CountLanesCase kCountLanesCases[] = {
    {8, 2, false}, {8, 1, true}, {8, 8, false}, {1, 1, false},
    {3, 2, true},  {5, 3, false}, {7, 2, true},  {2, 2, false},
};

constexpr int32_t kCountLanesN = 37;

struct CountLanesInput {
  std::vector<float> q;
  std::vector<int32_t> words;
  count_lanes::Batch b;
};

template <int KK>
void fill_count_lanes(const CountLanesCase& c, std::mt19937& rng, CountLanesInput& in) {
  const int32_t N = kCountLanesN;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  in.q.assign(static_cast<size_t>(N * KK), 0.0f);
  for (int32_t i = 0; i < N; ++i) {
    if (c.empty_rows && i % 3 == 1) continue;
    for (int k = 0; k < KK; ++k) {
      in.q[static_cast<size_t>(i * KK + k)] = rng() % 5 == 0 ? 0.0f : static_cast<float>(u(rng));
    }
  }
  in.words.resize(static_cast<size_t>(c.columns * N));
  const uint32_t every_shift[4] = {0u, 0x55555555u, 0xAAAAAAAAu, 0xFFFFFFFFu};
  for (size_t at = 0; at < in.words.size(); ++at) {
    const size_t i = at % static_cast<size_t>(N);
    in.words[at] = static_cast<int32_t>(i < 4 ? every_shift[i] : rng());
  }
  in.b = count_lanes::Batch();
  count_lanes::Batch& b = in.b;
  b.n = c.used;
  for (int m = 0; m < b.n; ++m) {
    for (int k = 0; k < KK; ++k) {
      // A zero frequency in every cluster the individual belongs to makes the sum zero.
      b.p1[k][m] = rng() % 7 == 0 ? 0.0 : u(rng);
      b.p2[k][m] = 1.0 - b.p1[k][m];
      b.c1[k][m] = u(rng);
      b.c2[k][m] = u(rng);
    }
    b.words[m] = in.words.data() + (m % c.columns) * N;
    b.shift[m] = static_cast<uint32_t>(2 * (rng() % 16));
  }
}

// The plain lane kernel against the locus-by-locus form, lane by lane; unused lanes keep their
// counts.
template <int KK>
void check_count_lanes(const CountLanesCase& c, std::mt19937& rng) {
  CountLanesInput in;
  for (int round = 0; round < 20; ++round) {
    fill_count_lanes<KK>(c, rng, in);
    const count_lanes::Batch& b = in.b;
    double c1[count_lanes::kWidth][KK], c2[count_lanes::kWidth][KK];
    for (int m = 0; m < count_lanes::kWidth; ++m) {
      double p1[KK], p2[KK];
      for (int k = 0; k < KK; ++k) {
        p1[k] = b.p1[k][m];
        p2[k] = b.p2[k][m];
        c1[m][k] = b.c1[k][m];
        c2[m][k] = b.c2[k][m];
      }
      if (m >= b.n) continue;
      count_locus_by_locus<KK>(in.q.data(), b.words[m], b.shift[m], kCountLanesN, p1, p2, c1[m],
                               c2[m]);
    }
    count_lanes::Batch plain = b;
    count_lanes::share_plain<KK>(plain, in.q.data(), kCountLanesN);
    for (int m = 0; m < count_lanes::kWidth; ++m) {
      for (int k = 0; k < KK; ++k) {
        ASSERT_EQ(plain.c1[k][m], c1[m][k])
            << "K " << KK << " used " << c.used << " round " << round << " lane " << m;
        ASSERT_EQ(plain.c2[k][m], c2[m][k])
            << "K " << KK << " used " << c.used << " round " << round << " lane " << m;
      }
    }
  }
}

// The 512-bit lane kernel against the plain one, every lane's counts bit for bit.
template <int KK>
void check_wide_count_lanes(const CountLanesCase& c, std::mt19937& rng) {
  CountLanesInput in;
  for (int round = 0; round < 20; ++round) {
    fill_count_lanes<KK>(c, rng, in);
    count_lanes::Batch plain = in.b, wide = in.b;
    count_lanes::share_plain<KK>(plain, in.q.data(), kCountLanesN);
    count_lanes::share_avx512<KK>(wide, in.q.data(), kCountLanesN);
    for (int m = 0; m < count_lanes::kWidth; ++m) {
      for (int k = 0; k < KK; ++k) {
        ASSERT_EQ(std::bit_cast<uint64_t>(wide.c1[k][m]), std::bit_cast<uint64_t>(plain.c1[k][m]))
            << "K " << KK << " used " << c.used << " round " << round << " lane " << m;
        ASSERT_EQ(std::bit_cast<uint64_t>(wide.c2[k][m]), std::bit_cast<uint64_t>(plain.c2[k][m]))
            << "K " << KK << " used " << c.used << " round " << round << " lane " << m;
      }
    }
  }
}

TEST(SnpKernels, LaneAlleleCountsEqualTheLocusByLocusForm) {
  std::mt19937 rng(11);
  for (const CountLanesCase& c : kCountLanesCases) {
    check_count_lanes<2>(c, rng);
    check_count_lanes<3>(c, rng);
    check_count_lanes<4>(c, rng);
  }
}

TEST(SnpKernels, WideLaneAlleleCountsEqualThePlainForm) {
  if (!wide_registers_available()) GTEST_SKIP() << "no 512-bit registers on this processor";
  std::mt19937 rng(13);
  for (const CountLanesCase& c : kCountLanesCases) {
    check_wide_count_lanes<2>(c, rng);
    check_wide_count_lanes<3>(c, rng);
    check_wide_count_lanes<4>(c, rng);
  }
}

// The update's expected copies of one SNP segment locus by locus: each known copy shared over the
// clusters by start vector times frequency (a heterozygote's second copy is of allele 2).
std::vector<double> copies_locus_by_locus(int32_t K, int32_t cls, const std::vector<float>& rows,
                                          int64_t ncols, const float* weights, int64_t first,
                                          int64_t last, const std::vector<double>& qd) {
  std::vector<double> counts(static_cast<size_t>(K), 0.0);
  for (int64_t j = first; j <= last; ++j) {
    const double w = weights != nullptr ? weights[j] : 1.0;
    auto share = [&](auto freq, double copies) {
      double sum = 1e-19;
      for (int32_t k = 0; k < K; ++k) sum += freq(k) * qd[static_cast<size_t>(k)];
      for (int32_t k = 0; k < K; ++k) counts[static_cast<size_t>(k)] += copies * w * freq(k) * qd[static_cast<size_t>(k)] / sum;
    };
    auto allele1 = [&](int32_t k) { return static_cast<double>(rows[static_cast<size_t>(k * ncols + j)]); };
    auto allele2 = [&](int32_t k) { return w - allele1(k); };
    if (cls == 2) {
      share(allele1, 2.0);
    } else {
      share(allele1, 1.0);
      share(allele2, 1.0);
    }
  }
  return counts;
}

// Both forms of the update's SNP kernel give the same bits, and the sums of the locus-by-locus
// form up to rounding, for blocks that start and end inside a batch of eight, both classes,
// weighted loci and start vectors with vanishing entries.
TEST(SnpKernels, UpdateCopiesOfBothFormsAgreeWithTheLocusSums) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int64_t ncols = 101;
  const std::array<std::array<int64_t, 2>, 6> blocks{{{0, 0}, {0, 6}, {0, 7}, {3, 20}, {5, 100}, {64, 71}}};
  for (int32_t K = 2; K <= 4; ++K) {
    for (int32_t cls = 2; cls <= 3; ++cls) {
      for (const bool weighted : {false, true}) {
        for (const auto& [first, last] : blocks) {
          std::vector<float> rows(static_cast<size_t>(K * ncols)), weights(static_cast<size_t>(ncols));
          for (float& w : weights) w = static_cast<float>(0.3 + 0.7 * u(rng));
          for (int64_t j = 0; j < ncols; ++j) {
            for (int32_t k = 0; k < K; ++k) {
              const float w = weighted ? weights[static_cast<size_t>(j)] : 1.0f;
              rows[static_cast<size_t>(k * ncols + j)] = w * static_cast<float>(1e-6 + (1.0 - 2e-6) * u(rng));
            }
          }
          std::vector<double> qd(static_cast<size_t>(K));
          double total = 0.0;
          for (double& q : qd) total += (q = rng() % 4 == 0 ? 1e-9 : u(rng));
          for (double& q : qd) q /= total;
          const float* w = weighted ? weights.data() : nullptr;
          std::vector<double> plain(static_cast<size_t>(K), 0.5), wide(plain);
          snp_segment_copies(K, cls, rows.data(), ncols, w, first, last, qd.data(), false, plain.data());
          snp_segment_copies(K, cls, rows.data(), ncols, w, first, last, qd.data(), true, wide.data());
          const std::vector<double> expected = copies_locus_by_locus(K, cls, rows, ncols, w, first, last, qd);
          for (int32_t k = 0; k < K; ++k) {
            const auto at = static_cast<size_t>(k);
            ASSERT_EQ(wide[at], plain[at]) << "K " << K << " class " << cls << " block " << first << "-" << last;
            EXPECT_NEAR(plain[at] - 0.5, expected[at], 1e-12 * (1.0 + expected[at]))
                << "K " << K << " class " << cls << " block " << first << "-" << last;
          }
        }
      }
    }
  }
}

// Locus weights of the copy-frequency cases: their classes of equal weight, and whether those
// are far enough apart to take each class's own share.
struct WeightCase {
  std::vector<double> weights;  // locus l takes weights[l mod size]
  int32_t scaling;
  bool apart;
};

// The copy frequencies of one individual's SNP loci from the per-locus rows equal those of the
// locus-by-locus gathering (the rows emptied), for every small K, slices that start and end
// inside a batch, missing genotypes, one or several classes of locus weight (classes closer
// than the share memo's tolerance take the rows without per-class shares) and both forms of
// the copy weight.
TEST(SnpKernels, CopyFrequenciesFromRowsEqualTheGatheredForm) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const SnpSlice slices[] = {{1, 45, 0.2}, {6, 70, 0.0}, {3, 3, 0.0}, {10, 27, 0.5}};
  const WeightCase weightings[] = {{{1.0}, 0, true},
                                   {{1.0, 0.2, 0.95, 0.2}, 0, true},
                                   {{1.0, 0.2, 0.95, 0.2}, 1, true},
                                   {{0.2, 0.2 + 5e-5, 1.0, 0.2}, 0, false}};
  for (int32_t K = 2; K <= 4; ++K) {
    for (const SnpSlice& s : slices) {
      for (const WeightCase& wc : weightings) {
        set_snp_codes(s, rng);
        context.numpop = K;
        options.numindiv = 1;
        options.Scaling = wc.scaling;
        options.FrePrior = 2;
        options.NumLoci = s.mkl2;
        layout.ompthd = 1;
        GenotypeStore& g = genotypes;
        g.numallele.resize(1, s.mkl2, 2);
        g.alleleloc.resize(0, s.mkl2, 0);
        for (int32_t l = 1; l <= s.mkl2; ++l) g.alleleloc(l) = 2 * l;
        inbreeding.weight.resize(s.mkl1, s.mkl2, 1.0);
        for (int32_t l = s.mkl1; l <= s.mkl2; ++l) {
          inbreeding.weight(l) = wc.weights[static_cast<size_t>(l) % wc.weights.size()];
        }
        inbreeding.weightmax = 1.0;
        // Enough alleles that a small locus weight changes the share at K = 3.
        genotypes.nallallelet = 10000;
        inbreeding.indinb.resize(1, 1, 0.0f);
        clusters.allelefm.resize(1, 2 * s.mkl2, 0.5f);
        clusters.iallelefm.resize(1, 2 * s.mkl2, 0);
        for (int32_t a = 1; a <= 2 * s.mkl2; ++a) clusters.iallelefm(a) = static_cast<int32_t>(rng() % 100);
        admixture.allelefre.resize(1, K, 1, 2 * s.mkl2);
        // Small counts make some removals too large (the not-removable case).
        for (double& x : admixture.allelefre.vec()) x = rng() % 4 == 0 ? 0.3 * u(rng) : 1.0 + 60.0 * u(rng);
        admixvar.q2.resize(1, K);
        for (int32_t k = 1; k <= K; ++k) admixvar.q2(k) = 0.1 + u(rng);
        EstimateState state;
        state.Iter = 3;
        state.Fbar = 0.05f;
        state.H = state.He = 50.0f;
        state.admixmode = 2;
        number_share_classes();
        // (A slice of fewer loci than the pattern may hold only one class.)
        if (s.mkl2 - s.mkl1 + 1 >= static_cast<int32_t>(wc.weights.size())) {
          ASSERT_EQ(admixvar.shareclass_apart, wc.apart);
        }
        classify_genotypes(1);
        clusters.AlleleP.resize(1, K, 1, s.mkl2 - s.mkl1 + 1);
        refresh_frequency_cache();
        ASSERT_FALSE(admixvar.snprows.empty());
        indivfre(1, 20, state);
        const std::vector<float> from_rows = clusters.AlleleP.vec();
        for (float& x : clusters.AlleleP.vec()) x = -1.0f;
        admixvar.snprows.clear();
        indivfre(1, 20, state);
        for (int32_t l = s.mkl1; l <= s.mkl2; ++l) {
          if (admixvar.il(l) == 0) continue;
          const int64_t j = admixvar.fixedcol ? l - s.mkl1 + 1 : admixvar.locusloc(l) + 1;
          for (int32_t k = 1; k <= K; ++k) {
            const size_t at = static_cast<size_t>((j - 1) * K + (k - 1));
            ASSERT_EQ(from_rows[at], clusters.AlleleP(k, j)) << "K " << K << " locus " << l;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace grelvantor
