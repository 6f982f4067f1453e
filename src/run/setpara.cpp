// Run-wide workspace and derived tables (SetPara): the partition and work lists of the clustering
// search, the allele offsets and allele statistics of the slice and of the whole data set, the
// one-byte genotype codes of general genotypes, the switch-off of monomorphic general loci, the
// seeds of the log tables and a few derived names and defaults.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "run/fatal.h"
#include "run/setup.h"

namespace grelvantor {

namespace {


// Largest number of alleles per locus for which every genotype has a one-byte code:
// -128 + M + M(M+1)/2 must not exceed 127.
constexpr int32_t kMaxAllelesForByteCodes = 21;

// Alleles of local locus l as the reader counted them. A locus without a count (no genotype data
// in memory for it) has none, so a run that read no data stops below for lack of variation
// instead of reading past the table.
int32_t alleles_of(int64_t l) {
  const Array1<int8_t>& n = genotypes.numallele;
  return (n.size() > 0 && l >= n.lo() && l <= n.hi()) ? n(l) : 0;
}

// Allele offsets of the slice and the local allele statistics (maximum starts at 1, minimum at
// 128, so an empty slice contributes neutral values to the reductions).
void derive_allele_offsets() {
  GenotypeStore& g = genotypes;
  g.alleleloc.resize(layout.mkl1 - 1, layout.mkl2, 0);
  int32_t total = 0;
  int32_t most = 1;
  int32_t fewest = 128;
  for (int64_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    const int32_t k = alleles_of(l);
    total += k;
    g.alleleloc(l) = total;
    if (k > most) most = k;
    if (k < fewest) fewest = k;
  }
  g.nallallele = total;
  g.maxnumallele = most;
  g.minnumallele = fewest;
}

// The code table of one-byte genotype codes for M alleles: P(a, b) for 0 <= a, b <= M, stored
// (0:M, 0:M), and gtypeidx(1:2, code) the allele pair of each code. Order of the codes: the
// missing genotype, the M half-missing genotypes (0, j), then the known pairs (a, b), a <= b,
// a ascending and b ascending within a.
std::vector<int32_t> build_code_table(int32_t M, Array2<int8_t>& gtypeidx) {
  const int32_t count = M * (M + 1) / 2 + M + 1;
  gtypeidx.resize(1, 2, -128, -128 + count - 1, 0);
  std::vector<int32_t> P(static_cast<size_t>((M + 1) * (M + 1)), 0);
  auto at = [&](int32_t a, int32_t b) -> int32_t& {
    return P[static_cast<size_t>(a + (M + 1) * b)];
  };
  int32_t code = -128;
  at(0, 0) = code;
  for (int32_t j = 1; j <= M; ++j) {
    ++code;
    at(0, j) = at(j, 0) = code;
    gtypeidx(1, code) = 0;
    gtypeidx(2, code) = static_cast<int8_t>(j);
  }
  for (int32_t a = 1; a <= M; ++a) {
    for (int32_t b = a; b <= M; ++b) {
      ++code;
      at(a, b) = at(b, a) = code;
      gtypeidx(1, code) = static_cast<int8_t>(a);
      gtypeidx(2, code) = static_cast<int8_t>(b);
    }
  }
  return P;
}

// indivgtype3l(i, l) = code of individual i's allele pair at local locus l. One parallel loop
// over the individuals (the runtime's default team); each thread writes its own individuals.
void fill_byte_codes(int32_t M, const std::vector<int32_t>& P) {
  GenotypeStore& g = genotypes;
  const int64_t N = options.numindiv;
  const int64_t mkl1 = layout.mkl1;
  const int64_t mkl2 = layout.mkl2;
  g.indivgtype3l.resize(1, N, mkl1, mkl2, -128);
  const int32_t width = M + 1;
#pragma omp parallel for schedule(static)
  for (int64_t i = 1; i <= N; ++i) {
    for (int64_t l = mkl1; l <= mkl2; ++l) {
      int32_t a = g.indivgtype(1, l, i);
      int32_t b = g.indivgtype(2, l, i);
      // The reader leaves indices 0..M here; anything else is read as a missing allele rather
      // than indexing outside the table.
      if (a < 0 || a > M) a = 0;
      if (b < 0 || b > M) b = 0;
      g.indivgtype3l(i, l) = static_cast<int8_t>(P[static_cast<size_t>(a + width * b)]);
    }
  }
}

// Counts monomorphic and multi-allelic local loci; switches the monomorphic loci of general
// genotypes off (codes missing, allele bytes negated so every reader sees a missing allele).
void classify_loci() {
  GenotypeStore& g = genotypes;
  const int64_t N = options.numindiv;
  const bool general = options.AllSNP != 1;
  g.numloci1 = 0;
  g.numloci3 = 0;
  for (int64_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    const int32_t k = alleles_of(l);
    if (k == 1) {
      ++g.numloci1;
      if (general) {
        if (g.indivgtype3l.allocated()) {
          for (int64_t i = 1; i <= N; ++i) g.indivgtype3l(i, l) = -128;
        }
        for (int64_t i = 1; i <= N; ++i) {
          g.indivgtype(1, l, i) = static_cast<int8_t>(-g.indivgtype(1, l, i));
          g.indivgtype(2, l, i) = static_cast<int8_t>(-g.indivgtype(2, l, i));
        }
      }
    } else if (k > 2) {
      ++g.numloci3;
      g.locus3(l) = g.numloci3;
    }
  }
}

void seed_log_tables() {
  ClusterAlleleModel& c = clusters;
  c.logn1.resize(0, 2);
  c.logn2.resize(0, 1);
  c.logn3.resize(0, 2);
  c.logn4.resize(0, 1);
  for (int i = 0; i <= 2; ++i) c.logn1(i) = std::log(static_cast<double>(i + 1));
  for (int m = 0; m <= 1; ++m) c.logn2(m) = (m + 0.5) * std::log(static_cast<double>(2 * m + 1));
  for (int n = 0; n <= 2; ++n) c.logn3(n) = (n + 1) * std::log(static_cast<double>(2 * n + 2));
  for (int m = 0; m <= 1; ++m) c.logn4(m) = std::log(static_cast<double>(2 * m + 1));
}

}  // namespace

// Reads RunOptions (numindiv, NumLoci, AllSNP, outfile, longrun), ParallelLayout and the
// genotype store as read; writes the workspace of Partition/MoveState/ClusterAlleleModel, the
// derived members of GenotypeStore, comtime, rfile1 and longrun. All processes; with more than
// one process three all-reduces (max, min, sum of one integer each).
void SetPara() {
  GenotypeStore& g = genotypes;
  const int64_t N = options.numindiv;

  screen_line("");
  screen_line("Allocating workspace variables...");

  for (size_t j = 0; j < kUpjdx.size(); ++j) moves.upidx[j] = static_cast<int8_t>(kUpjdx[j]);

  allocate_or_stop(
      [&] {
        context.comtime.fill(0);
        partition.ClusterID.resize(1, N);
        g.alleleloc.resize(layout.mkl1 - 1, layout.mkl2);
        // The layout-2 reader may already hold mdx and ndx with N entries; they are kept.
        for (Array1<int32_t>* list : {&moves.indiv, &moves.ldx, &moves.mdx, &moves.ndx}) {
          if (!list->allocated()) list->resize(1, N);
        }
      },
      "Too many individuals. Out of memory!", "SetPara");

  derive_allele_offsets();
  if (layout.numthreads > 1) {
    g.maxnumallele = par_max(g.maxnumallele);
    g.minnumallele = par_min(g.minnumallele);
    g.nallallelet = par_sum(g.nallallele);
  } else {
    g.nallallelet = g.nallallele;
  }
  g.avgna = std::max(2.0f, static_cast<float>(g.nallallelet) / static_cast<float>(options.NumLoci));

  if (g.maxnumallele < 2) stoponerror("Program stops: no variation in marker data", "SetPara");

  if (g.maxnumallele > 2) g.locus3.resize(layout.mkl1, layout.mkl2, 0);

  if (options.AllSNP != 1 && g.maxnumallele <= kMaxAllelesForByteCodes) {
    screen_line("");
    screen_line("Reformating genotype data...");
    const std::vector<int32_t> P = build_code_table(g.maxnumallele, g.gtypeidx);
    fill_byte_codes(g.maxnumallele, P);
  }

  classify_loci();

  allocate_or_stop([&] { moves.moveallele.resize(1, g.nallallele, 1, 2); },
                   "Too many loci. Out of memory!", "SetPara");

  seed_log_tables();
  options.rfile1 = options.outfile + ".Relatedness1";
  if (options.longrun == -1) options.longrun = N > 10000 ? 1 : 0;
}

}  // namespace grelvantor
