// Cluster sizes, allele counts, gene counts and priors of every cluster for the partition in
// ClusterID; at the start of a search also every cluster's log frequencies.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/genotype_store.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "freqmodel/freqmodel.h"
#include "freqmodel/freqmodel_internal.h"
#include "genotype/packed.h"
#include "run/text.h"

namespace grelvantor {
namespace {

constexpr const char* kProgressPrefix = "\r  ";
const std::string kTrail18(18, ' ');

// Prior pseudo-counts of one locus's m alleles at allele positions fm[0..m-1] from their totals
// over all clusters. Equal prior: 1/2 at a SNP, 1/m otherwise. Unequal prior: the overall
// frequency clamped to 0.009..0.991 and rounded to a whole percent. A locus whose totals are all
// zero (no copy observed) gets the equal prior instead of a division by zero.
void locus_prior(const double* totals, int32_t m, bool snp, float* fm) {
  double sum = 0.0;
  for (int32_t j = 0; j < m; ++j) sum += totals[j];
  if (options.FrePrior != 2 || !(sum > 0.0)) {
    const float equal = snp ? 0.5f : 1.0f / static_cast<float>(m);
    for (int32_t j = 0; j < m; ++j) fm[j] = equal;
    return;
  }
  const double t = 1.0 / sum;
  for (int32_t j = 0; j < m; ++j) {
    const double f = std::max(std::min(totals[j] * t, 0.991), 0.009);
    const long n = std::lround(100.0 * f);
    fm[j] = static_cast<float>(n) * 0.01f;
  }
}

// Progress interval of the SNP count: every s-th local locus.
int64_t snp_progress_interval(int32_t numindiv, int32_t numthdmk) {
  const float base = std::log10(static_cast<float>(numindiv) + 0.001f) + 0.5f;
  int64_t s = std::lround(2e7f / (base * base * base));
  if (s < 1) s = 1;
  if (s > numthdmk) {
    s = numthdmk / 10;
    if (s == 0) s = 1;
  }
  return s;
}

// Tallies one locus: T[4k + c] += 2 for every individual i of cluster k with code c, reading the
// N words of the locus (one per individual) at the given slot.
template <typename ClusterByte>
void tally_locus(const int32_t* words, int32_t slot, const ClusterByte* cid, int64_t n,
                 int32_t* tally) {
  for (int64_t i = 0; i < n; ++i)
    tally[4 * static_cast<int64_t>(cid[i]) + packed::code_at(words[i], slot)] += 2;
}

// SNP counts, priors and (mode 1) homozygote counts, block by block of 64 loci.
template <typename ClusterByte>
void count_snp(const ClusterByte* cid, int32_t K, bool mode1) {
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  const int64_t n = options.numindiv;
  const int64_t s = snp_progress_interval(options.numindiv, layout.numthdmk);
  const bool show_loci = s <= layout.numthdmk;
  if (show_loci) screen_line("  Counting alleles at Locus:");

  std::vector<int32_t> buffer(static_cast<size_t>(4 * n));
  Array2<int32_t>& cnt = clusters.allelecnt;
  float* fm = clusters.allelefm.data();
  const bool with_pophom = mode1 && clusters.pophom.allocated();
  [[maybe_unused]] const int32_t threads = layout.ompthd;

  for (int64_t e = mkl1; e <= mkl2; e += 64) {
    const int64_t h = std::min<int64_t>(e + 63, mkl2);
    const int64_t w0 = packed::word_of(e, mkl1), w1 = packed::word_of(h, mkl1);
    for (int64_t i = 1; i <= n; ++i) {
      const int32_t* words = genotypes.IndivGtype2.column(i);
      for (int64_t w = w0; w <= w1; ++w) buffer[static_cast<size_t>((w - w0) * n + (i - 1))] = words[w];
    }
    const int64_t nblock = h - e + 1;
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
      std::vector<int32_t> tally(static_cast<size_t>(4 * (K + 1)));
#pragma omp for schedule(static)
      for (int64_t q = 0; q < nblock; ++q) {
        const int64_t l = e + q;
        const int64_t o = l - mkl1;
        if ((o + 1) % s == 0) {
#pragma omp critical(freqmodel_progress)
          screen_write(kProgressPrefix + itod(static_cast<int32_t>(l)));
        }
        std::fill(tally.begin(), tally.end(), 0);
        tally_locus(buffer.data() + (q / packed::kLociPerWord) * n, packed::slot_of(l, mkl1), cid, n,
                    tally.data());
        double s1 = 0.0, s2 = 0.0;
        for (int32_t k = 1; k <= K; ++k) {
          const int32_t* t = tally.data() + 4 * k;
          const int32_t a1 = t[1] + t[3] / 2;
          const int32_t a2 = t[2] + t[3] / 2;
          cnt(2 * o + 1, k) = a1;
          cnt(2 * o + 2, k) = a2;
          s1 += a1;
          s2 += a2;
          if (with_pophom) clusters.pophom(k, l) = (t[1] + t[2]) / 2;
        }
        const double totals[2] = {s1, s2};
        locus_prior(totals, 2, true, fm + 2 * o);
      }
    }
  }
  if (show_loci)
    screen_line(kProgressPrefix + std::string("Done on all loci, 1 to ") + options.cnumloci + kTrail18);
}

// Counts of data that are not all SNPs: members grouped by cluster (counting sort into the move
// list), one cluster's column filled at a time; then the priors locus by locus.
void count_general(int32_t K) {
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  const int32_t n = options.numindiv;
  Array1<int32_t>& order = moves.indiv;
  if (order.size() < n || order.lo() != 1) order.resize(1, n);
  std::vector<int64_t> next(static_cast<size_t>(K) + 1, 0);
  for (int32_t k = 1; k < K; ++k) next[static_cast<size_t>(k)] = next[static_cast<size_t>(k) - 1] + partition.clustersize(k);
  for (int32_t i = 1; i <= n; ++i) {
    int64_t& slot = next[static_cast<size_t>(partition.ClusterID(i)) - 1];
    order(++slot) = i;
  }

  const bool show = n >= 100;
  if (show) screen_line("  Counting alleles at Individual:");
  clusters.allelecnt.fill(0);
  const int64_t nloc = static_cast<int64_t>(mkl2) - mkl1 + 1;
  const int32_t* loc = genotypes.alleleloc.data();  // loc[o] = alleleloc(mkl1 - 1 + o)
  const int8_t* nal = nloc > 0 ? &genotypes.numallele(mkl1) : nullptr;
  int32_t u = 0;
  int64_t pos = 0;
  for (int32_t k = 1; k <= K; ++k) {
    int32_t* col = clusters.allelecnt.column(k);
    for (int32_t member = 0; member < partition.clustersize(k); ++member) {
      const int32_t i = order(++pos);
      ++u;
      if (u % 100 == 0) screen_write(kProgressPrefix + itod(u));
      if (nloc <= 0) continue;
      const int8_t* g = &genotypes.indivgtype(1, mkl1, i);
      for (int64_t o = 0; o < nloc; ++o) {
        if (nal[o] < 2) continue;
        const int32_t a1 = g[2 * o], a2 = g[2 * o + 1];
        if (a1 > 0) ++col[loc[o] + a1 - 1];
        if (a2 > 0) ++col[loc[o] + a2 - 1];
      }
    }
  }

  std::vector<double> totals(128);
  for (int64_t l = mkl1; l <= mkl2; ++l) {
    const int32_t m = genotypes.numallele(l);
    const int64_t a0 = genotypes.alleleloc(l - 1);
    float* fm = clusters.allelefm.data() + a0;
    if (m < 2) {
      if (m == 1) fm[0] = 0.999995f;
      continue;
    }
    for (int32_t j = 0; j < m; ++j) {
      int64_t f = 0;
      for (int32_t k = 1; k <= K; ++k) f += clusters.allelecnt(a0 + j + 1, k);
      totals[static_cast<size_t>(j)] = static_cast<double>(f);
    }
    locus_prior(totals.data(), m, false, fm);
  }
  if (show)
    screen_line(kProgressPrefix + std::string("Done on all individuals, 1 to ") + options.cnumindiv + kTrail18);
}

}  // namespace

// Reads ClusterID, the genotype store, alleleloc/locus3/numloci3/nallallele, the slice, FrePrior,
// AllSNP, nprowcol; writes clustersize, allelecnt, numgene3, allelefm, iallelefm (first call with
// the unequal prior), and in mode 1 pophom (SNP data) and AlleleP; overwrites moves.indiv as
// scratch for data that are not all SNPs. Called on every process from serial code (the SNP locus
// loop runs on ompthd threads); no collectives.
void initialp(int32_t mode) {
  const bool mode1 = mode == 1;
  const int32_t K = context.numpop;
  const int32_t n = options.numindiv;
  screen_line(mode1 ? "Computing initial allele frequencies" : "Re-computing allele frequencies");

  partition.clustersize.resize(1, K, 0);
  for (int32_t i = 1; i <= n; ++i) ++partition.clustersize(partition.ClusterID(i));

  if (options.AllSNP == 1) {
    if (mode1) clusters.pophom.resize(1, K, layout.mkl1, layout.mkl2, 0);
    if (K <= 127) {
      std::vector<int8_t> cid(static_cast<size_t>(n));
      for (int32_t i = 1; i <= n; ++i) cid[static_cast<size_t>(i) - 1] = static_cast<int8_t>(partition.ClusterID(i));
      count_snp(cid.data(), K, mode1);
    } else {
      count_snp(partition.ClusterID.data(), K, mode1);
    }
  } else {
    if (mode1) clusters.AlleleP.fill(0.0f);
    count_general(K);
  }

  if (mode1) screen_line("  Computing Log(allele fre.) of population:");
  for (int32_t k = 1; k <= K; ++k) {
    if (mode1) screen_write(kProgressPrefix + itod(k));
    if (genotypes.numloci3 > 0) {
      for (int64_t l = layout.mkl1; l <= layout.mkl2; ++l) {
        const int32_t row = genotypes.locus3(l);
        if (row <= 0) continue;
        int32_t sum = 0;
        for (int64_t a = genotypes.alleleloc(l - 1) + 1; a <= genotypes.alleleloc(l); ++a)
          sum += clusters.allelecnt(a, k);
        clusters.numgene3(row, k) = sum + 1;
      }
    }
    if (mode1) updatefre(k);
  }
  if (mode1)
    screen_line(kProgressPrefix + std::string("Done on populations, 1 to ") + context.cnumpop + kTrail18);

  if (options.FrePrior == 2 && !clusters.iallelefm.allocated()) {
    clusters.iallelefm.resize(1, genotypes.nallallele);
    for (int64_t a = 1; a <= genotypes.nallallele; ++a)
      clusters.iallelefm(a) = static_cast<int8_t>(std::lround(clusters.allelefm(a) * 100.0f));
  }
}

}  // namespace grelvantor
