// The kernels of two-allele data against a plain double-precision reference, on tiny arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "genotype/packed.h"
#include "likelihood/kernels.h"

namespace grelvantor {
namespace {

// Tables far beyond every index of the small counts used here.
struct Tables {
  // Three lookup tables: logn1[i] = ln(i + 1), logn2[m] = (m + 0.5) ln(2m + 1) and logn3[n] = (n +
  // 1) ln(2n + 2). With the uniform prior 0.5, a locus with counts (x, y) and n = x + y
  // contributes logn2[x] + logn2[y] - logn3[n].
  std::vector<double> logn1, logn2, logn3;
  Tables() {
    for (int i = 0; i <= 30000; ++i) logn1.push_back(std::log(i + 1.0));
    for (int m = 0; m <= 300; ++m) logn2.push_back((m + 0.5) * std::log(2.0 * m + 1.0));
    for (int n = 0; n <= 300; ++n) logn3.push_back((n + 1) * std::log(2.0 * n + 2.0));
  }
};
// The function-local static is built on the first call and then shared by every test, so the
// pointers that input_of stores in a BiPairInput stay valid for the whole run.
const Tables& tables() {
  static const Tables t;
  return t;
}

// The two clusters of a pair in the layout the kernels read: nall alleles, two per locus, with
// counts per slot. The prior is held as floats (fm) and as whole percentages (ifm). logfre and
// move are output buffers that the kernels may overwrite, so they are sized to nall.
struct PairData {
  int64_t nall = 0;
  int32_t total[2] = {0, 0};
  std::vector<int32_t> count[2];
  std::vector<float> fm;
  std::vector<int8_t> ifm;
  std::vector<double> logfre[2];
  std::vector<int32_t> move[2];
};

// nloci loci; cluster c has total[c] gene copies at a complete locus; with `missing`, a third of
// the loci lose some copies.
PairData random_pair(uint32_t seed, int64_t nloci, int32_t n1, int32_t n2, bool missing) {
  // Cluster 0's counts are drawn first and cluster 1's next from the same generator, so a seed
  // fixes the whole pair.
  std::mt19937 rng(seed);
  PairData d;
  d.nall = 2 * nloci;
  d.total[0] = n1;
  d.total[1] = n2;
  for (int c = 0; c < 2; ++c) {
    for (int64_t j = 0; j < nloci; ++j) {
      int32_t n = d.total[c];
      // About one locus in three loses between 0 and n copies. For example, with n = 14 and a draw
      // of 5, the locus keeps 9 copies. The divisor n + 1 stays positive even when n reaches 0; x
      // is then 0.
      if (missing && rng() % 3 == 0) n -= static_cast<int32_t>(rng() % static_cast<uint32_t>(n + 1));
      const int32_t x = static_cast<int32_t>(rng() % static_cast<uint32_t>(n + 1));
      d.count[c].push_back(x);
      d.count[c].push_back(n - x);
    }
    d.logfre[c].assign(static_cast<size_t>(d.nall), 0.0);
    d.move[c].assign(static_cast<size_t>(d.nall), -1);
  }
  for (int64_t j = 0; j < nloci; ++j) {
    // i is between 1 and 99, so both allele priors lie strictly between 0 and 1, and the two
    // percentages of a locus sum to 100.
    const int32_t i = 1 + static_cast<int32_t>(rng() % 99);
    d.ifm.push_back(static_cast<int8_t>(i));
    d.ifm.push_back(static_cast<int8_t>(100 - i));
    d.fm.push_back(static_cast<float>(i) * 0.01f);
    d.fm.push_back(static_cast<float>(100 - i) * 0.01f);
  }
  return d;
}

// d is taken by non-const reference because the kernels write into d.logfre and d.move through the
// stored pointers. d must outlive the returned input.
BiPairInput input_of(PairData& d, bool complete) {
  BiPairInput in;
  for (int c = 0; c < 2; ++c) {
    in.count[c] = d.count[c].data();
    in.total[c] = d.total[c];
    in.logfre[c] = d.logfre[c].data();
    in.moveallele[c] = d.move[c].data();
  }
  in.allelefm = d.fm.data();
  in.iallelefm = d.ifm.data();
  in.logn1 = tables().logn1.data();
  in.logn2 = tables().logn2.data();
  in.logn3 = tables().logn3.data();
  in.complete_data = complete;
  return in;
}

// The expected result for one slot. sum is the log-likelihood, absolute is the sum of the terms'
// magnitudes and sets the tolerance scale, zeros counts zero allele counts, and logs holds the ln
// p of each allele for comparing against the caches.
struct Reference {
  double sum = 0.0, absolute = 0.0;
  int64_t zeros = 0;
  std::vector<double> logs;
};
Reference reference(const PairData& d, int c, bool uniform) {
  Reference r;
  const auto& cnt = d.count[c];
  for (int64_t a = 0; a < d.nall; a += 2) {
    const int32_t x = cnt[static_cast<size_t>(a)], y = cnt[static_cast<size_t>(a) + 1];
    // The non-uniform prior takes the first allele's fm as the pseudo-count; the second allele
    // gets 1 - alpha, so each locus adds exactly 1 to its denominator.
    const double alpha = uniform ? 0.5 : static_cast<double>(d.fm[static_cast<size_t>(a)]);
    const double l1 = std::log((x + alpha) / (x + y + 1.0));
    const double l2 = std::log((y + 1.0 - alpha) / (x + y + 1.0));
    const double t1 = (x + alpha) * l1, t2 = (y + 1.0 - alpha) * l2;
    r.sum += t1 + t2;
    r.absolute += std::fabs(t1) + std::fabs(t2);
    r.zeros += (x == 0) + (y == 0);
    r.logs.push_back(l1);
    r.logs.push_back(l2);
  }
  return r;
}

// One kernel under test, together with the prior the reference must use to match it.
struct KernelCase {
  BiKernel kernel;
  bool uniform;        // prior 0.5 (else allelefm of the first allele)
  bool complete_only;  // correct only without missing genotypes
  double tolerance;    // relative to the sum of the terms' magnitudes
};
// The 2e-6 tolerances belong to the kernels that work partly in single precision. complete_only
// marks the *_full kernels, which are tested only on data without missing genotypes.
const KernelCase kCases[] = {
    {BiKernel::bi_move_tab, true, false, 1e-12},
    {BiKernel::bi_move_logf, true, false, 2e-6},
    {BiKernel::bi_move_log, true, false, 1e-12},
    {BiKernel::bi_move_hist, true, false, 1e-12},
    {BiKernel::bi_move_hist_full, true, true, 1e-12},
    {BiKernel::bi_move_tabfm, false, false, 2e-6},
    {BiKernel::bi_move_logf_fm, false, false, 2e-6},
    {BiKernel::bi_move_logf_fm_full, false, true, 2e-6},
    {BiKernel::bi_move_log_fm, false, false, 1e-12},
    {BiKernel::bi_cols_tab, true, false, 1e-12},
    {BiKernel::bi_cols_logf, true, false, 2e-6},
    {BiKernel::bi_cols_log, true, false, 1e-12},
    {BiKernel::bi_cols_hist, true, false, 1e-12},
    {BiKernel::bi_cols_tabfm, false, false, 2e-6},
    {BiKernel::bi_cols_logf_fm, false, false, 2e-6},
    {BiKernel::bi_cols_log_fm, false, false, 1e-12},
};

TEST(BiKernels, EveryKernelMatchesThePlainReferenceOnAnyTeam) {
  for (const KernelCase& kc : kCases) {
    for (const bool missing : {false, true}) {
      // The *_full kernels are not run on missing data, because they are correct only on complete
      // data.
      if (missing && kc.complete_only) continue;
      for (const int team : {1, 2, 3, 4}) {
        SCOPED_TRACE(std::string(bi_kernel_name(kc.kernel)) + (missing ? " missing" : " complete") +
                     " team " + std::to_string(team));
        // 37 loci give 74 alleles. Cluster totals of 14 and 9 keep every index far inside the
        // tables.
        PairData d = random_pair(11u + static_cast<uint32_t>(team), 37, 14, 9, missing);
        BiPairInput in = input_of(d, !missing);
        in.threaded = team > 1;
        const auto ranges = pair_allele_ranges(d.nall, team);
        // ranges holds one allele range per team member. The last argument asks for a threaded run
        // whenever the team has more than one member.
        const auto parts = run_bi_kernel(kc.kernel, in, ranges, team > 1);
        ASSERT_EQ(parts.size(), static_cast<size_t>(team));
        for (int c = 0; c < 2; ++c) {
          const Reference ref = reference(d, c, kc.uniform);
          double sum = 0.0;
          int64_t zeros = 0;
          for (const auto& p : parts) {
            sum += p.sum[c];
            zeros += p.zeros[c];
          }
          // The partial sums of all ranges are added up before comparing, so splitting the work
          // must neither lose nor double any locus.
          EXPECT_NEAR(sum, ref.sum, kc.tolerance * ref.absolute) << "slot " << c;
          EXPECT_EQ(zeros, ref.zeros) << "slot " << c;
          if (bi_kernel_caches(kc.kernel)) {
            for (int64_t a = 0; a < d.nall; ++a) {
              // A tolerance above 1e-9 marks a single-precision kernel, and those kernels get the
              // looser cache bound.
              ASSERT_NEAR(d.logfre[c][static_cast<size_t>(a)], ref.logs[static_cast<size_t>(a)],
                          // single-precision 1 - p loses digits when p is near 1
                          kc.tolerance > 1e-9 ? 2e-4 : 1e-11)
                  << "allele " << a;
            }
          }
          // Only these two column kernels are expected to leave a copy of the counts in
          // moveallele.
          if (kc.kernel == BiKernel::bi_cols_tab || kc.kernel == BiKernel::bi_cols_hist) {
            EXPECT_EQ(d.move[c], d.count[c]) << "moveallele copy, slot " << c;
          }
        }
      }
    }
  }
}

// A single move held back by the count update: the kernels read the stored counts with the moved
// individual's packed codes added to one slot and taken from the other. They must give exactly
// what they give on the counts after the move, for every kernel of a single move, either slot
// gaining, every tail length of the last packed word and any team.
TEST(BiKernels, HeldBackMoveEqualsTheCountsAfterTheMove) {
  for (const KernelCase& kc : kCases) {
    const std::string name = bi_kernel_name(kc.kernel);
    // rfind with start position 0 is a prefix test; it keeps only the single-move kernels.
    if (name.rfind("bi_move_", 0) != 0) continue;
    for (const bool missing : {false, true}) {
      if (missing && kc.complete_only) continue;
      for (const int64_t nloci : {1, 5, 16, 17, 30, 47}) {
        for (const int gainer : {0, 1}) {
          for (const int team : {1, 2, 3, 4}) {
            SCOPED_TRACE(name + (missing ? " missing" : " complete") + " loci " +
                         std::to_string(nloci) + " gaining slot " + std::to_string(gainer) +
                         " team " + std::to_string(team));
            // Each combination gets its own seed; for example, 17 loci, slot 1 gaining and team 2
            // give 17 * 8 + 4 + 2 = 142.
            const uint32_t seed = static_cast<uint32_t>(nloci * 8 + gainer * 4 + team);
            PairData after = random_pair(seed, nloci, 14, 9, missing);
            // The individual's codes: any its gaining slot can hold (typed everywhere without
            // missing genotypes).
            std::mt19937 rng(seed);
            // One packed word per 16 loci, rounded up; 16 and 17 loci give 1 and 2 words, which
            // exercises a full last word and a one-locus tail.
            std::vector<int32_t> words(static_cast<size_t>((nloci + 15) / 16), 0);
            PairData before = after;
            for (int64_t j = 0; j < nloci; ++j) {
              const int32_t x = after.count[gainer][static_cast<size_t>(2 * j)];
              const int32_t y = after.count[gainer][static_cast<size_t>(2 * j + 1)];
              std::vector<int32_t> fits;
              // Code 0 is drawn only when the data have missing genotypes.
              for (int32_t code = missing ? 0 : 1; code <= 3; ++code) {
                if (packed::copies_allele1(code) <= x && packed::copies_allele2(code) <= y) fits.push_back(code);
              }
              const int32_t code = fits[rng() % fits.size()];
              packed::put_code(words.data(), j, code);
              for (int c = 0; c < 2; ++c) {
                // Before the move, the gaining slot lacks the individual's copies and the losing
                // slot still holds them.
                const int32_t sign = c == gainer ? -1 : 1;  // before the move
                before.count[c][static_cast<size_t>(2 * j)] += sign * packed::copies_allele1(code);
                before.count[c][static_cast<size_t>(2 * j + 1)] += sign * packed::copies_allele2(code);
              }
            }
            BiPairInput direct = input_of(after, !missing);
            BiPairInput held = input_of(before, !missing);
            held.words = words.data();
            // These signs add the codes back to the gainer and take them from the other slot,
            // which rebuilds the counts of `after` from those of `before`.
            held.sign[gainer] = 1;
            held.sign[1 - gainer] = -1;
            direct.threaded = held.threaded = team > 1;
            const auto ranges = pair_allele_ranges(after.nall, team);
            const auto want = run_bi_kernel(kc.kernel, direct, ranges, team > 1);
            const auto got = run_bi_kernel(kc.kernel, held, ranges, team > 1);
            for (size_t r = 0; r < want.size(); ++r) {
              for (int c = 0; c < 2; ++c) {
                // Equality is exact and checked per range, so the held-back path must produce the
                // same bits as the direct one, not merely close values.
                EXPECT_EQ(got[r].sum[c], want[r].sum[c]) << "range " << r << " slot " << c;
                EXPECT_EQ(got[r].zeros[c], want[r].zeros[c]) << "range " << r << " slot " << c;
              }
            }
            if (bi_kernel_caches(kc.kernel)) {
              // Both runs write their own caches, and these must match bit for bit.
              EXPECT_EQ(before.logfre[0], after.logfre[0]);
              EXPECT_EQ(before.logfre[1], after.logfre[1]);
            }
          }
        }
      }
    }
  }
}

// The estimate of a held-back move lies within its bound of every table kernel of the uniform
// prior, counts the absent alleles exactly, and its wide variant agrees with the scalar one; for
// either slot gaining, every tail length of the last packed word and a start inside a word.
TEST(BiKernels, MoveEstimateLiesWithinItsBoundOfTheTableKernels) {
  // The three table kernels of the uniform prior, whose results the estimate is checked against.
  const BiKernel kernels[] = {BiKernel::bi_move_tab, BiKernel::bi_move_hist, BiKernel::bi_move_hist_full};
  for (const BiKernel kernel : kernels) {
    for (const bool missing : {false, true}) {
      if (missing && kernel == BiKernel::bi_move_hist_full) continue;
      for (const int64_t nloci : {1, 15, 16, 17, 47, 333}) {
        for (const int gainer : {0, 1}) {
          SCOPED_TRACE(std::string(bi_kernel_name(kernel)) + (missing ? " missing" : " complete") +
                       " loci " + std::to_string(nloci) + " gaining slot " + std::to_string(gainer));
          const uint32_t seed = static_cast<uint32_t>(nloci * 2 + gainer + 100);
          // Totals of 140 and 90 reach far deeper into the tables than the other tests do.
          PairData d = random_pair(seed, nloci, 140, 90, missing);
          std::mt19937 rng(seed);
          std::vector<int32_t> words(static_cast<size_t>((nloci + 15) / 16), 0);
          for (int64_t j = 0; j < nloci; ++j) {
            // Codes the losing slot can give up, leaving at most the copies of its members
            // after the move (typed everywhere without missing genotypes).
            const int32_t x = d.count[1 - gainer][static_cast<size_t>(2 * j)];
            const int32_t y = d.count[1 - gainer][static_cast<size_t>(2 * j + 1)];
            std::vector<int32_t> fits;
            for (int32_t code = missing ? 0 : 1; code <= 3; ++code) {
              const int32_t d1 = packed::copies_allele1(code), d2 = packed::copies_allele2(code);
              // The last condition keeps the losing slot at no more than total - 2 copies after
              // the move, which is one member fewer than a complete locus holds.
              if (d1 <= x && d2 <= y && x + y - d1 - d2 <= d.total[1 - gainer] - 2) fits.push_back(code);
            }
            packed::put_code(words.data(), j, fits[rng() % fits.size()]);
          }
          BiPairInput in = input_of(d, !missing);
          in.words = words.data();
          in.sign[gainer] = 1;
          in.sign[1 - gainer] = -1;
          // Gene copies at a complete locus after the move (the kernels' histogram sizes).
          in.total[gainer] += 2;
          in.total[1 - gainer] -= 2;
          // The exact value over all alleles, computed on one unthreaded range; the estimate is
          // compared with it when begin is 0.
          const auto want = run_bi_kernel(kernel, in, pair_allele_ranges(d.nall, 1), false);
          for (const int64_t begin : {int64_t{0}, int64_t{6}}) {
            if (begin >= d.nall) continue;
            // IndexBlock is 1-based and inclusive, so {begin + 1, nall} covers the same alleles as
            // the 0-based span [begin, nall) that the estimates take. For example, begin 6 starts
            // at the fourth locus, inside the first packed word.
            const auto rest = run_bi_kernel(kernel, in, std::vector<IndexBlock>{{begin + 1, d.nall}}, false);
            const PairPartial scalar = estimate_bi_move_tables_scalar(in, begin, d.nall);
            const PairPartial wide =
                wide_estimate_available() ? estimate_bi_move_tables_wide(in, begin, d.nall) : scalar;
            const PairPartial& exact = begin == 0 ? want[0] : rest[0];
            for (int c = 0; c < 2; ++c) {
              // The bound grows with the number of loci estimated; for example, 17 loci and begin
              // 6 give (34 - 6) / 2 = 14.
              const double bound = pair_table_error_bound(in.total[c], (d.nall - begin) / 2, in.logn3);
              EXPECT_LE(std::abs(scalar.sum[c] - exact.sum[c]), bound) << "begin " << begin << " slot " << c;
              EXPECT_LE(std::abs(wide.sum[c] - exact.sum[c]), bound) << "begin " << begin << " slot " << c;
              EXPECT_EQ(scalar.zeros[c], exact.zeros[c]) << "begin " << begin << " slot " << c;
              EXPECT_EQ(wide.zeros[c], exact.zeros[c]) << "begin " << begin << " slot " << c;
            }
          }
        }
      }
    }
  }
}

TEST(BiKernels, HistogramWorkedExample) {
  // One cluster of 2 members (N = 4) at three loci (0,4), (2,2), (1,3); the other cluster equal.
  PairData d;
  d.nall = 6;
  d.total[0] = d.total[1] = 4;
  for (int c = 0; c < 2; ++c) {
    d.count[c] = {0, 4, 2, 2, 1, 3};
    d.logfre[c].assign(6, 0.0);
    d.move[c].assign(6, -1);
  }
  d.fm.assign(6, 0.5f);
  d.ifm.assign(6, 50);
  const auto& t = tables();
  // Worked example. (0,4) gives logn2[0] + logn2[4] - logn3[4], where logn2[0] = 0.5 ln 1 = 0.
  // (2,2) gives 2 logn2[2] - logn3[4], and (1,3) gives logn2[1] + logn2[3] - logn3[4].
  const double expected = 2 * t.logn2[2] + t.logn2[1] + t.logn2[3] + t.logn2[4] - 3 * t.logn3[4];
  for (const BiKernel k : {BiKernel::bi_move_hist_full, BiKernel::bi_move_hist, BiKernel::bi_cols_hist,
                           BiKernel::bi_move_tab, BiKernel::bi_cols_tab}) {
    // Every locus holds all 4 copies, so the complete flag must not change the result.
    for (const bool complete : {true, false}) {
      SCOPED_TRACE(bi_kernel_name(k));
      BiPairInput in = input_of(d, complete);
      const PairPartial p = run_bi_range(k, in, 0, 6);
      EXPECT_NEAR(p.sum[0], expected, 1e-12);
      // Only locus (0,4) has a zero count.
      EXPECT_EQ(p.zeros[0], 1);
    }
  }
}

// With (0,0) and the prior 0.5, each allele adds 0.5 ln 0.5, so the locus adds ln 0.5 = -ln 2.
// Both counts are zero.
TEST(BiKernels, ZeroCountsGiveMinusLn2PerLocusAndTwoAbsentAlleles) {
  PairData d;
  d.nall = 2;
  for (int c = 0; c < 2; ++c) {
    d.count[c] = {0, 0};
    d.logfre[c].assign(2, 0.0);
    d.move[c].assign(2, 0);
  }
  d.fm = {0.5f, 0.5f};
  d.ifm = {50, 50};
  for (const BiKernel k : {BiKernel::bi_move_tab, BiKernel::bi_cols_log, BiKernel::bi_cols_logf,
                           BiKernel::bi_cols_tabfm, BiKernel::bi_move_log_fm}) {
    SCOPED_TRACE(bi_kernel_name(k));
    BiPairInput in = input_of(d, false);
    const PairPartial p = run_bi_range(k, in, 0, 2);
    // The tolerance of 1e-7 admits the single-precision kernels in the list.
    EXPECT_NEAR(p.sum[0], -std::log(2.0), 1e-7);
    EXPECT_EQ(p.zeros[0], 2);
  }
}

// Ranges are 1-based and inclusive; an empty range is written with first greater than last.
TEST(BiKernels, AlleleRangesStartOnLociAndCoverEveryAlleleOnce) {
  // 6 alleles on 4 threads: chunk 1 rounds up to 2; the last range is empty.
  const auto r = pair_allele_ranges(6, 4);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].first, 1);
  EXPECT_EQ(r[0].last, 2);
  EXPECT_EQ(r[1].first, 3);
  EXPECT_EQ(r[1].last, 4);
  EXPECT_EQ(r[2].first, 5);
  EXPECT_EQ(r[2].last, 6);
  EXPECT_GT(r[3].first, r[3].last);
  // Fewer alleles than threads: all to the last range.
  const auto few = pair_allele_ranges(2, 3);
  EXPECT_GT(few[0].first, few[0].last);
  EXPECT_GT(few[1].first, few[1].last);
  EXPECT_EQ(few[2].first, 1);
  EXPECT_EQ(few[2].last, 2);
  // n = 0 gives no alleles to cover, and 98 alleles on 5 threads do not split evenly.
  for (int64_t n : {0, 2, 10, 98, 1000}) {
    for (int team = 1; team <= 5; ++team) {
      // seen[0] is unused because alleles start at 1.
      std::vector<int> seen(static_cast<size_t>(n) + 1, 0);
      for (const auto& b : pair_allele_ranges(n, team)) {
        if (b.first <= b.last) {
          // Each non-empty range starts at an odd allele, which is the first allele of a locus.
          EXPECT_EQ(b.first % 2, 1);
        }
        for (int64_t a = b.first; a <= b.last; ++a) ++seen[static_cast<size_t>(a)];
      }
      for (int64_t a = 1; a <= n; ++a) EXPECT_EQ(seen[static_cast<size_t>(a)], 1);
    }
  }
}

TEST(BiKernels, OneClusterKernelMatchesReferenceAndCaches) {
  for (const bool uniform : {true, false}) {
    for (const int team : {1, 3}) {
      // Seed 5, 41 loci and missing genotypes. Only slot 0 of the pair is used.
      PairData d = random_pair(5, 41, 12, 12, true);
      OneClusterInput in;
      in.count = d.count[0].data();
      in.allelefm = d.fm.data();
      in.uniform = uniform;
      in.logfre = d.logfre[0].data();
      const auto parts = run_one_kernel(in, pair_allele_ranges(d.nall, team), team > 1);
      const Reference ref = reference(d, 0, uniform);
      double sum = 0.0;
      int64_t zeros = 0;
      for (const auto& p : parts) {
        sum += p.sum[0];
        zeros += p.zeros[0];
        // The one-cluster kernel must leave slot 1's zero count untouched.
        EXPECT_EQ(p.zeros[1], 0);
      }
      EXPECT_NEAR(sum, ref.sum, 1e-12 * ref.absolute);
      EXPECT_EQ(zeros, ref.zeros);
      // The one-cluster kernel fills the cache for every allele, always in double precision.
      for (int64_t a = 0; a < d.nall; ++a) EXPECT_NEAR(d.logfre[0][static_cast<size_t>(a)], ref.logs[static_cast<size_t>(a)], 1e-12);
    }
  }
}

TEST(BiKernels, SelectionTableRowByRow) {
  // Each field takes the PairChoice field of the same name, and nall goes into nallallele.
  struct Row {
    int updateptype, FrePrior;
    bool U, H, threaded;
    int32_t numindiv, anygtypemis;
    int64_t L, m, n12, nall;
    BiKernel expected;
  };
  // L = 100 (2m + 1) + 1 allows the x100 table for m = 10; L = 2100 does not.
  const Row rows[] = {
      {1, 1, true, true, true, 500, 0, 5000, 10, 20, 1000, BiKernel::bi_move_hist_full},
      {1, 1, true, true, true, 500, 1, 5000, 10, 20, 1000, BiKernel::bi_move_hist},
      {1, 1, true, false, true, 500, 1, 5000, 10, 20, 1000, BiKernel::bi_move_tab},
      {1, 1, false, false, true, 2000, 1, 5000, 10, 20, 1000, BiKernel::bi_move_log},
      {1, 1, false, false, true, 1999, 1, 5000, 10, 20, 1000, BiKernel::bi_move_logf},
      {1, 2, false, false, true, 500, 1, 2101, 10, 20, 1000, BiKernel::bi_move_tabfm},
      {1, 2, false, false, true, 2000, 1, 2100, 10, 20, 1000, BiKernel::bi_move_log_fm},
      {1, 2, false, false, true, 1999, 0, 2100, 10, 20, 1000, BiKernel::bi_move_logf_fm_full},
      {1, 2, false, false, true, 1999, 1, 2100, 10, 20, 1000, BiKernel::bi_move_logf_fm},
      {0, 1, true, true, true, 500, 1, 5000, 10, 20, 1000, BiKernel::bi_cols_hist},
      {2, 1, true, false, true, 500, 1, 5000, 10, 20, 1000, BiKernel::bi_cols_tab},
      {3, 1, false, false, true, 2000, 1, 5000, 10, 20, 1000, BiKernel::bi_cols_log},
      {0, 1, false, false, true, 1999, 1, 5000, 10, 20, 1000, BiKernel::bi_cols_logf},
      {0, 2, false, false, true, 500, 1, 2101, 10, 20, 1000, BiKernel::bi_cols_tabfm},
      {0, 2, false, false, true, 2000, 1, 2100, 10, 20, 1000, BiKernel::bi_cols_log_fm},
      {0, 2, false, false, true, 1999, 1, 2100, 10, 20, 1000, BiKernel::bi_cols_logf_fm},
      // On the calling thread the column histogram needs 100 (n1 + n2) < nallallele.
      {0, 1, true, true, false, 500, 1, 5000, 10, 20, 2000, BiKernel::bi_cols_tab},
      {0, 1, true, true, false, 500, 1, 5000, 10, 20, 2001, BiKernel::bi_cols_hist},
      {1, 1, true, true, false, 500, 1, 5000, 10, 20, 1000, BiKernel::bi_move_hist},
  };
  // Each row is copied into a fresh PairChoice, so no setting carries over from one row to the
  // next.
  for (const Row& r : rows) {
    PairChoice c;
    c.updateptype = r.updateptype;
    c.FrePrior = r.FrePrior;
    c.U = r.U;
    c.H = r.H;
    c.threaded = r.threaded;
    c.numindiv = r.numindiv;
    c.anygtypemis = r.anygtypemis;
    c.L = r.L;
    c.m = r.m;
    c.n12 = r.n12;
    c.nallallele = r.nall;
    // The kernels are compared by name, so a failure prints both choices in readable form.
    EXPECT_STREQ(bi_kernel_name(choose_bi_kernel(c)), bi_kernel_name(r.expected));
  }
}

}  // namespace
}  // namespace grelvantor
