// Genotype tallies, inbreeding coefficients and locus weights (ComIndInb).
//
// For every individual i the estimator is
//   F_i = sum_l ( sum_a S_ila / p_la - 1 ) / sum_l ( k_l - 1 )
// over the loci where both of i's alleles are known: S_ila = 1 when i is homozygous for allele a,
// k_l the number of alleles (2 at a SNP), p_la = (c_la + 1/k_l) / (sum_a c_la + 1) with c_la the
// known copies of allele a at l. A heterozygous locus adds -1 to the numerator. The numerator and
// denominator are sums over loci, so each process sums over its own slice into W and an
// all-reduce completes them.
//
// Threads: the loops over individuals of one locus (or one block of SNP words) are split by
// thread number; each thread writes only its own individuals, and the per-locus counts are kept
// per thread and added afterwards in thread order (integers, so the result does not depend on the
// team size). Every individual receives its locus contributions in locus order whatever the team.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "genotype/genotype.h"
#include "genotype/packed.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {

namespace {

constexpr const char* kOutOfMemory = "Too many individuals, out of memory!";

// Progress counter: carriage return, the locus number and two blanks, overwriting the last one.
void progress(int64_t locus) {
  std::string text(1, '\r');
  text += itod(static_cast<int32_t>(locus));
  text += "  ";
  screen_write(text);
}

// Team size for a loop over individuals: ompthd when the loop is worth splitting, else 1.
int team_for(bool worth_splitting) { return worth_splitting ? std::max(1, layout.ompthd) : 1; }

// --- SNP data ---------------------------------------------------------------------------------
//
// Words are taken four word positions at a time (64 loci): each individual's four consecutive
// words are copied into a block buffer B(1:N, 1:4), so the scans over individuals read
// contiguous memory. A first scan counts the codes of every locus of the block and tallies them
// per individual; the contribution tables follow from the counts; a second scan adds each
// individual's contributions, locus by locus in locus order.
struct SnpWork {
  Array2<int32_t> block;  // B(1:N, 1:4)
  Array2<int32_t> tally;  // T(0:3, 1:N) codes per individual
};

constexpr int32_t kWordsPerBlock = 4;
constexpr int32_t kLociPerBlock = kWordsPerBlock * packed::kLociPerWord;

void snp_loci(SnpWork& work, Array2<double>& W, int32_t iv) {
  using packed::code_at;
  const GenotypeStore& g = genotypes;
  InbreedingSummary& s = inbreeding;
  const int64_t N = options.numindiv;
  const int64_t mkl1 = layout.mkl1;
  const int64_t mkl2 = layout.mkl2;
  if (mkl2 < mkl1) return;
  const int team = team_for(layout.ompthd > 1 && N > 5000LL * layout.ompthd);
  const int64_t last_word = packed::word_of(mkl2, mkl1);
  // counts(code + 4 * slot, thread): per-thread code counts of the loci of one block.
  std::vector<int32_t> counts(static_cast<size_t>(4 * kLociPerBlock * team));
  std::vector<double> table(static_cast<size_t>(4 * kLociPerBlock));

  for (int64_t w0 = 0; w0 <= last_word; w0 += kWordsPerBlock) {
    const int64_t first_locus = mkl1 + w0 * packed::kLociPerWord;
    const int64_t last_locus = std::min<int64_t>(mkl2, first_locus + kLociPerBlock - 1);
    const int32_t nloci = static_cast<int32_t>(last_locus - first_locus + 1);
    const int32_t nwords =
        static_cast<int32_t>(std::min<int64_t>(kWordsPerBlock, last_word - w0 + 1));
    if (layout.thd0q) {
      // A pass is two loci; passes are numbered from 1 over the slice.
      for (int64_t l = first_locus; l <= last_locus; ++l) {
        if ((l - mkl1) % 2 != 0) continue;
        const int64_t pass = (l - mkl1) / 2 + 1;
        if (pass % iv == 0) progress(l);
      }
    }
    std::fill(counts.begin(), counts.end(), 0);

#pragma omp parallel num_threads(team)
    {
      const int t = par_thread_id();
      const IndexBlock mine = thread_block(1, N, t, par_team_size());
      int32_t* my_counts = counts.data() + static_cast<size_t>(4 * kLociPerBlock * t);
      for (int64_t i = mine.first; i <= mine.last; ++i) {
        for (int32_t j = 0; j < nwords; ++j) work.block(i, j + 1) = g.IndivGtype2(w0 + j, i);
        for (int32_t q = 0; q < nloci; ++q) {
          const int32_t code = code_at(work.block(i, q / 16 + 1), q % 16);
          ++my_counts[code + 4 * q];
          ++work.tally(code, i);
        }
      }
    }
    for (int t = 1; t < team; ++t) {
      for (int32_t k = 0; k < 4 * kLociPerBlock; ++k) {
        counts[static_cast<size_t>(k)] += counts[static_cast<size_t>(k + 4 * kLociPerBlock * t)];
      }
    }

    for (int32_t q = 0; q < nloci; ++q) {
      const int32_t* g4 = counts.data() + 4 * q;
      const double A1 = 2.0 * g4[packed::kHom1] + g4[packed::kHet] + 0.5;
      const double A2 = 2.0 * g4[packed::kHom2] + g4[packed::kHet] + 0.5;
      double* row = table.data() + 4 * q;
      row[packed::kMissing] = 0.0;
      row[packed::kHet] = 0.0;
      row[packed::kHom1] = (A1 + A2) / A1 - 1.0;
      row[packed::kHom2] = (A1 + A2) / A2 - 1.0;
      const int64_t l = first_locus + q;
      s.mislocdist(g4[packed::kMissing]) += 1;
      s.weight(l) = 1.0 - static_cast<double>(g4[packed::kMissing]) / static_cast<double>(N);
    }

#pragma omp parallel num_threads(team)
    {
      const IndexBlock mine = thread_block(1, N, par_thread_id(), par_team_size());
      for (int64_t i = mine.first; i <= mine.last; ++i) {
        double sum = W(1, i);
        for (int32_t q = 0; q < nloci; ++q) {
          sum += table[static_cast<size_t>(code_at(work.block(i, q / 16 + 1), q % 16) + 4 * q)];
        }
        W(1, i) = sum;
      }
    }
  }

  for (int64_t i = 1; i <= N; ++i) {
    s.indgtype(0, i) = work.tally(0, i);
    s.indgtype(1, i) = work.tally(1, i) + work.tally(2, i);
    s.indgtype(2, i) = work.tally(3, i);
  }
}

// --- General genotypes --------------------------------------------------------------------------

// Allele pair (a1 <= a2) of individual i at locus l, from the one-byte codes when they exist.
inline void allele_pair(int64_t i, int64_t l, int32_t& a1, int32_t& a2) {
  const GenotypeStore& g = genotypes;
  if (g.indivgtype3l.allocated()) {
    const int32_t code = g.indivgtype3l(i, l);
    a1 = g.gtypeidx(1, code);
    a2 = g.gtypeidx(2, code);
  } else {
    a1 = g.indivgtype(1, l, i);
    a2 = g.indivgtype(2, l, i);
  }
  if (a1 > a2) std::swap(a1, a2);
}

void general_loci(Array2<double>& W, int32_t iv) {
  const GenotypeStore& g = genotypes;
  InbreedingSummary& s = inbreeding;
  const int64_t N = options.numindiv;
  const int32_t M = g.maxnumallele;
  const int team = team_for(layout.ompthd >= 2);
  // Per-thread counts: entry 0 the individuals with both alleles missing, 1..M the allele copies.
  std::vector<int32_t> counts(static_cast<size_t>((M + 1) * team));
  std::vector<int32_t> c(static_cast<size_t>(M + 1));
  std::vector<double> contribution(static_cast<size_t>(M + 2));
  std::vector<int8_t> homozygous(static_cast<size_t>(N + 1));
  s.indgtype.fill(0);

  for (int64_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    if (layout.thd0q && (l - layout.mkl1 + 1) % iv == 0) progress(l);
    const int32_t k = g.numallele(l);
    if (k <= 1) {
      // A switched-off locus: every individual counts as missing there. Its weight is defined
      // as 0 so the rescaling below reads no stale value.
      s.mislocdist(N) += 1;
      s.weight(l) = 0.0;
      continue;
    }
    std::fill(counts.begin(), counts.end(), 0);
#pragma omp parallel num_threads(team)
    {
      const int t = par_thread_id();
      const IndexBlock mine = thread_block(1, N, t, par_team_size());
      int32_t* my = counts.data() + static_cast<size_t>((M + 1) * t);
      for (int64_t i = mine.first; i <= mine.last; ++i) {
        int32_t a1 = 0, a2 = 0;
        allele_pair(i, l, a1, a2);
        int32_t tally = 0;
        int8_t hom = 0;
        if (a2 < 1) {
          ++my[0];
        } else if (a1 < 1) {
          ++my[a2];
        } else if (a1 == a2) {
          my[a1] += 2;
          tally = 1;
          hom = static_cast<int8_t>(a1);
        } else {
          ++my[a1];
          ++my[a2];
          W(1, i) -= 1.0;
          tally = 2;
        }
        if (tally != 0) W(2, i) += static_cast<double>(k - 1);
        s.indgtype(tally, i) += 1;
        homozygous[static_cast<size_t>(i)] = hom;
      }
    }
    std::fill(c.begin(), c.end(), 0);
    for (int t = 0; t < team; ++t) {
      for (int32_t a = 0; a <= M; ++a) {
        c[static_cast<size_t>(a)] += counts[static_cast<size_t>(a + (M + 1) * t)];
      }
    }
    const int32_t missing = c[0];
    int64_t known = 0;
    for (int32_t a = 1; a <= k; ++a) known += c[static_cast<size_t>(a)];
    s.mislocdist(missing) += 1;
    s.weight(l) = 0.5 / static_cast<double>(N) * static_cast<double>(known);
    const double pseudo = 1.0 / static_cast<double>(k);
    const double Y = static_cast<double>(known) + 1.0;
    contribution[0] = 0.0;
    for (int32_t a = 1; a <= k; ++a) {
      contribution[static_cast<size_t>(a)] = Y / (c[static_cast<size_t>(a)] + pseudo) - 1.0;
    }
#pragma omp parallel num_threads(team)
    {
      const IndexBlock mine = thread_block(1, N, par_thread_id(), par_team_size());
      for (int64_t i = mine.first; i <= mine.last; ++i) {
        const int8_t hom = homozygous[static_cast<size_t>(i)];
        if (hom > 0) W(1, i) += contribution[static_cast<size_t>(hom)];
      }
    }
  }
}

// --- Statistics of F -------------------------------------------------------------------------

// Sum and sum of squares (double) of the m smallest values of work (reorders work).
void smallest_sums(std::vector<float>& work, int64_t m, double& sum, double& squares) {
  sum = 0.0;
  squares = 0.0;
  if (m <= 0) return;
  std::nth_element(work.begin(), work.begin() + (m - 1), work.end());
  for (int64_t j = 0; j < m; ++j) {
    const double v = work[static_cast<size_t>(j)];
    sum += v;
    squares += v * v;
  }
}

void f_statistics(const Array2<double>& W) {
  InbreedingSummary& s = inbreeding;
  const int64_t N = options.numindiv;
  const bool snp = options.AllSNP == 1;
  const double thr = -std::pow(1.0 / static_cast<double>(N), static_cast<double>(0.85f));

  // F of every individual (threads write their own individuals).
  [[maybe_unused]] const int team = team_for(layout.ompthd >= 2);
#pragma omp parallel num_threads(team)
  {
    const IndexBlock mine = thread_block(1, N, par_thread_id(), par_team_size());
    for (int64_t i = mine.first; i <= mine.last; ++i) {
      double F;
      if (snp) {
        const double h = s.indgtype(2, i);
        const double o = s.indgtype(1, i);
        F = (W(1, i) - h) / (h + o + 1e-300);
      } else {
        F = W(1, i) / (W(2, i) + 1e-300);
      }
      s.indinb(i) = static_cast<float>(F);
    }
  }

  // The statistics are accumulated in individual order, so they do not depend on the team size.
  s.indinbsd.fill(0.0);
  s.meaninb = 0.0f;
  s.numnegf = 0;
  float sum = 0.0f;
  double squares = 0.0;
  int64_t high = 0, below = 0, below_half = 0;
  double neg_sum = 0.0, neg_squares = 0.0;
  for (int64_t i = 1; i <= N; ++i) {
    const float F = s.indinb(i);
    sum += F;
    squares += static_cast<double>(F * F);
    if (F > 0.1) ++high;
    if (F < thr) ++below;
    if (F < thr / 2.0) ++below_half;
    if (!(F >= 0.0f)) {
      ++s.numnegf;
      neg_sum += F;
      neg_squares += static_cast<double>(F) * static_cast<double>(F);
    }
  }
  const double dN = static_cast<double>(N);
  s.indinbsd[0] = static_cast<double>(below) / dN;
  s.indinbsd[3] = static_cast<double>(below_half) / dN;
  s.indinbsd[1] = neg_sum;
  s.indinbsd[2] = neg_squares;
  s.meaninb = sum / static_cast<float>(N);
  // The mean is a single-precision figure and is squared as one.
  const float mean_square = s.meaninb * s.meaninb;
  s.indinbsd[5] = std::sqrt(std::fabs(squares / dN - static_cast<double>(mean_square)));
  s.highinb = static_cast<float>(high) / static_cast<float>(N);

  // Lower tail: the negative F, or, when there are few of them in a large sample, those plus the
  // m smallest values.
  std::vector<float> work(s.indinb.data(), s.indinb.data() + N);
  int64_t n = s.numnegf;
  if (s.numnegf < 10 && N > 50) {
    const int64_t m = std::max<int64_t>(30, std::lround(0.08f * static_cast<float>(N)));
    double tail_sum = 0.0, tail_squares = 0.0;
    smallest_sums(work, m, tail_sum, tail_squares);
    s.indinbsd[1] += tail_sum;
    s.indinbsd[2] += tail_squares;
    n = m;
  }
  const double tail_mean = s.indinbsd[1] / (static_cast<double>(n) + 1e-9);
  const double tail_msq = s.indinbsd[2] / (static_cast<double>(n) + 1e-9);
  s.indinbsd[1] = static_cast<double>(n) / dN;
  s.indinbsd[2] =
      std::fabs(std::sqrt(std::fabs(tail_msq - tail_mean * tail_mean)) / (tail_mean + 1e-9));
  if (genotypes.nallallelet < 200) s.indinbsd[0] = 0.00001;

  const int64_t m2 =
      std::min<int64_t>(N, std::max<int64_t>(5, std::lround(0.025f * static_cast<float>(N))));
  double low_sum = 0.0, low_squares = 0.0;
  smallest_sums(work, m2, low_sum, low_squares);
  s.indinbsd[4] = low_sum / static_cast<double>(m2);
  // indinbsd(6) has no defined content and stays 0.
  s.indinbsd[6] = 0.0 / (s.numnegf + 0.00001);
}

}  // namespace

// Reads RunOptions (numindiv, NumLoci, AllSNP, Scaling, cnumindiv, cnumloci), ParallelLayout and
// the genotype store with the tables of SetPara; writes every member of InbreedingSummary. All
// processes; with more than one process six all-reduces (W, indgtype, gsamemis, mislocdist sums,
// weightmax maximum, smallest weight minimum). Stops the program when too many individuals have
// no genotype at all.
void ComIndInb() {
  const GenotypeStore& g = genotypes;
  InbreedingSummary& s = inbreeding;
  const int64_t N = options.numindiv;
  const int64_t L = options.NumLoci;
  const bool snp = options.AllSNP == 1;
  const int32_t r = snp ? 1 : 2;

  screen_line("");
  screen_line("Computing inbreeding: " + options.cnumindiv + " individuals at " + options.cnumloci +
              " loci");

  SnpWork work;
  Array2<double> W;
  if (snp) {
    allocate_or_stop([&] {
      work.block.resize(1, N, 1, kWordsPerBlock, 0);
      work.tally.resize(0, 3, 1, N, 0);
    }, kOutOfMemory, "ComIndInb");
  }
  allocate_or_stop([&] {
    s.indinb.resize(1, N, 0.0f);
    s.indinbsd.fill(0.0);
    W.resize(1, r, 1, N, 0.0);
    s.indgtype.resize(0, 2, 1, N, 0);
    s.weight.resize(layout.mkl1, layout.mkl2, 0.0);
    s.mislocdist.resize(0, N, 0);
  }, kOutOfMemory, "ComIndInb");
  s.logfac.clear();

  // Progress interval in passes (SNP) or loci.
  const float lg = std::log10(static_cast<float>(N) + 0.001f) + 0.5f;
  int32_t iv = static_cast<int32_t>(std::lround(2.0e7f / (lg * lg * lg)));
  iv = std::max(iv, 1);
  if (iv > layout.numthdmk) iv = std::max(1, layout.numthdmk / 10);
  const bool show_progress = layout.thd0q && layout.numthdmk >= iv;
  if (show_progress) screen_line("  Working on Locus:");

  if (snp) {
    snp_loci(work, W, iv);
    work = SnpWork{};
  } else {
    general_loci(W, iv);
  }
  if (show_progress) {
    screen_line("\r  Done on all loci, 1 to " + options.cnumloci + std::string(18, ' '));
  }

  // Excluded loci of this slice: monomorphic general loci, or SNP slots removed by compaction.
  s.gsamemis = g.numloci1;
  if (g.numloci1 < 1 && layout.mkl2 < layout.mkl3) s.gsamemis = layout.mkl3 - layout.mkl2;
  if (s.gsamemis > 0) {
    for (int64_t i = 1; i <= N; ++i) s.indgtype(0, i) += s.gsamemis;
  }

  double smallest = 2.0;
  s.weightmax = 0.0;
  for (int64_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    if (g.numallele(l) < 2) continue;
    s.weightmax = std::max(s.weightmax, s.weight(l));
    smallest = std::min(smallest, s.weight(l));
  }

  if (layout.numthreads > 1) {
    par_allreduce_sum(std::span<double>(W.data(), static_cast<size_t>(W.size())));
    par_allreduce_sum(
        std::span<int32_t>(s.indgtype.data(), static_cast<size_t>(s.indgtype.size())));
    s.gsamemis = par_sum(s.gsamemis);
    par_allreduce_sum(s.mislocdist.span());
    s.weightmax = par_max(s.weightmax);
    double low[1] = {smallest};
    par_allreduce_min(std::span<double>(low, 1));
    smallest = low[0];
  }

  s.weightdif = s.weightmax - smallest;
  for (int64_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    // weightmax is positive for any real data set (a polymorphic locus has known copies); the
    // guard keeps degenerate input from producing NaN weights.
    s.weight(l) = s.weightmax > 0.0 ? std::sqrt(s.weight(l) / s.weightmax) : 0.0;
  }

  if (snp) s.mislocdist(N) += s.gsamemis;

  float missing_sum = 0.0f;
  const float invL = 1.0f / static_cast<float>(L);
  for (int64_t i = 1; i <= N; ++i) missing_sum += static_cast<float>(s.indgtype(0, i)) * invL;
  s.missfre = (1.0f / static_cast<float>(N)) * missing_sum;
  s.anygtypemis = 0;
  for (int64_t i = 1; i <= N; ++i) {
    if (s.indgtype(0, i) > s.gsamemis) {
      s.anygtypemis = 1;
      break;
    }
  }

  screen_line("  Computing statistics of F of " + options.cnumindiv + " individuals");
  f_statistics(W);

  int32_t untyped = 0;
  for (int64_t i = 1; i <= N; ++i) {
    if (s.indgtype(0, i) == L) ++untyped;
  }
  if (static_cast<float>(untyped) > std::min(0.2f * static_cast<float>(N), 10.0f)) {
    screen_line("");
    stop_immediately("  Number of individuals with no genotypes = " + itod(untyped) +
                     "!\n  Please remove these individuals and rerun.");
  }

  if (options.Scaling > 2 && s.missfre > 0.5f) s.logfac.resize(1, 1, 0.0f);
}

}  // namespace grelvantor
