// Test fixture of the cluster allele-frequency model (namespace freqtest, apart from the other
// subsystems' fixtures so no two test types share a name): builds a small genotype store and the
// run's cluster arrays directly (packed SNP words or allele-index bytes, allele offsets, locus
// classes, per-run arrays), plus an independent recount of a partition from the raw genotypes.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "freqmodel/freqmodel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/genotype.h"
#include "genotype/packed.h"

namespace grelvantor::freqtest {

// Raw genotypes of every individual at every locus 1..L of the data set.
struct Dataset {
  bool snp = true;
  int32_t n = 0;                       // individuals
  int32_t loci = 0;                    // L
  std::vector<int32_t> numallele;      // [l-1]
  std::vector<int8_t> code;            // SNP: [(i-1)*L + l-1], 0..3
  std::vector<std::array<int8_t, 2>> pair;  // general: [(i-1)*L + l-1], smaller first, 0 missing

  int8_t snp_code(int32_t i, int32_t l) const { return code[static_cast<size_t>(i - 1) * loci + (l - 1)]; }
  std::array<int8_t, 2> alleles(int32_t i, int32_t l) const {
    return pair[static_cast<size_t>(i - 1) * loci + (l - 1)];
  }
};

// Random SNP data: every code 0..3, a share `missing` of missing genotypes (0 = none).
inline Dataset random_snp(int32_t n, int32_t loci, double missing, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Dataset d;
  d.snp = true;
  d.n = n;
  d.loci = loci;
  d.numallele.assign(static_cast<size_t>(loci), 2);
  d.code.resize(static_cast<size_t>(n) * loci);
  for (int32_t l = 1; l <= loci; ++l) {
    const double p = 0.1 + 0.8 * u(rng);
    for (int32_t i = 1; i <= n; ++i) {
      int8_t c = 0;
      if (u(rng) >= missing) {
        const bool x = u(rng) < p, y = u(rng) < p;
        c = static_cast<int8_t>(x && y ? 1 : (!x && !y ? 2 : 3));
      }
      d.code[static_cast<size_t>(i - 1) * loci + (l - 1)] = c;
    }
  }
  return d;
}

// Random general data: alleles per locus drawn from 1..max_alleles (some loci monomorphic), with
// missing genotypes and genotypes missing one allele.
inline Dataset random_general(int32_t n, int32_t loci, int32_t max_alleles, uint32_t seed,
                              int32_t min_alleles = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Dataset d;
  d.snp = false;
  d.n = n;
  d.loci = loci;
  d.numallele.resize(static_cast<size_t>(loci));
  d.pair.resize(static_cast<size_t>(n) * loci);
  for (int32_t l = 1; l <= loci; ++l) {
    const int32_t m = min_alleles + static_cast<int32_t>(u(rng) * (max_alleles - min_alleles + 1));
    d.numallele[static_cast<size_t>(l - 1)] = std::min(m, max_alleles);
    const int32_t ma = d.numallele[static_cast<size_t>(l - 1)];
    for (int32_t i = 1; i <= n; ++i) {
      int32_t a = 1 + static_cast<int32_t>(u(rng) * ma), b = 1 + static_cast<int32_t>(u(rng) * ma);
      a = std::min(a, ma);
      b = std::min(b, ma);
      const double r = u(rng);
      if (r < 0.05) a = b = 0;
      else if (r < 0.10) a = 0;
      if (a > b) std::swap(a, b);
      d.pair[static_cast<size_t>(i - 1) * loci + (l - 1)] = {static_cast<int8_t>(a), static_cast<int8_t>(b)};
    }
  }
  return d;
}

// Fills the genotype store, the slice mkl1..mkl2 and the derived allele tables from d, as the
// reader and the run-wide set-up leave them (monomorphic general loci switched off). With
// `derived` false only what the reader leaves is filled, for the real run-wide set-up to derive
// the rest.
inline void install(const Dataset& d, int32_t mkl1, int32_t mkl2, bool derived = true) {
  options.numindiv = d.n;
  options.NumLoci = d.loci;
  options.AllSNP = d.snp ? 1 : 0;
  options.cnumindiv = std::to_string(d.n);
  options.cnumloci = std::to_string(d.loci);
  if (options.FrePrior < 1) options.FrePrior = 1;
  layout.mkl1 = mkl1;
  layout.mkl2 = mkl2;
  layout.mkl3 = mkl2;
  layout.numthdmk = std::max(0, mkl2 - mkl1 + 1);
  if (layout.ompthd < 1) layout.ompthd = 1;
  genotypes = GenotypeStore{};
  GenotypeStore& g = genotypes;
  const int32_t n = d.n;

  g.numallele.resize(mkl1, mkl2);
  for (int32_t l = mkl1; l <= mkl2; ++l) g.numallele(l) = static_cast<int8_t>(d.numallele[static_cast<size_t>(l - 1)]);
  g.snpgtype.resize(1, 2, 0, 3);
  const int8_t pairs[4][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}};
  for (int c = 0; c < 4; ++c) {
    g.snpgtype(1, c) = pairs[c][0];
    g.snpgtype(2, c) = pairs[c][1];
  }
  if (d.snp) {
    const int64_t nw = (mkl2 - mkl1) / 16;
    g.IndivGtype2.resize(0, std::max<int64_t>(nw, 0), 1, n);
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t l = mkl1; l <= mkl2; ++l) {
        int32_t& w = g.IndivGtype2(packed::word_of(l, mkl1), i);
        w = packed::with_code(w, packed::slot_of(l, mkl1), d.snp_code(i, l));
      }
  } else {
    g.indivgtype.resize(1, 2, mkl1, mkl2, 1, n);
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t l = mkl1; l <= mkl2; ++l) {
        const auto p = d.alleles(i, l);
        const bool mono = derived && g.numallele(l) < 2;
        g.indivgtype(1, l, i) = static_cast<int8_t>(mono ? -p[0] : p[0]);
        g.indivgtype(2, l, i) = static_cast<int8_t>(mono ? -p[1] : p[1]);
      }
  }

  partition.ClusterID.resize(1, n, 1);
  moves = MoveState{};
  clusters = ClusterAlleleModel{};
  retrivesnp(-9);
  if (!derived) return;

  g.alleleloc.resize(mkl1 - 1, mkl2, 0);
  g.maxnumallele = 1;
  g.minnumallele = 128;
  for (int32_t l = mkl1; l <= mkl2; ++l) {
    g.alleleloc(l) = g.alleleloc(l - 1) + g.numallele(l);
    g.maxnumallele = std::max<int32_t>(g.maxnumallele, g.numallele(l));
    g.minnumallele = std::min<int32_t>(g.minnumallele, g.numallele(l));
  }
  g.nallallele = g.alleleloc(mkl2);
  g.nallallelet = g.nallallele;
  g.numloci1 = g.numloci3 = 0;
  if (g.maxnumallele > 2) g.locus3.resize(mkl1, mkl2, 0);
  for (int32_t l = mkl1; l <= mkl2; ++l) {
    if (g.numallele(l) == 1) ++g.numloci1;
    if (g.numallele(l) > 2) g.locus3(l) = ++g.numloci3;
  }

  // One-byte genotype codes (not read by the cluster model, kept for a faithful store).
  const int32_t M = g.maxnumallele;
  if (!d.snp && M <= 21 && M >= 2) {
    const int32_t ncodes = M * (M + 1) / 2 + M + 1;
    g.gtypeidx.resize(1, 2, -128, -128 + ncodes - 1);
    std::vector<int32_t> table(static_cast<size_t>((M + 1) * (M + 1)));
    auto at = [&](int a, int b) -> int32_t& { return table[static_cast<size_t>(a * (M + 1) + b)]; };
    int32_t code = -128;
    at(0, 0) = code;
    for (int j = 1; j <= M; ++j) at(0, j) = at(j, 0) = ++code, g.gtypeidx(2, code) = static_cast<int8_t>(j);
    for (int a = 1; a <= M; ++a)
      for (int b = a; b <= M; ++b) {
        at(a, b) = at(b, a) = ++code;
        g.gtypeidx(1, code) = static_cast<int8_t>(a);
        g.gtypeidx(2, code) = static_cast<int8_t>(b);
      }
    g.indivgtype3l.resize(1, n, mkl1, mkl2);
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t l = mkl1; l <= mkl2; ++l)
        g.indivgtype3l(i, l) = g.numallele(l) < 2
                                   ? int8_t{-128}
                                   : static_cast<int8_t>(at(g.indivgtype(1, l, i), g.indivgtype(2, l, i)));
  }

  moves.indiv.resize(1, n);
  moves.ldx.resize(1, n);
  moves.mdx.resize(1, n);
  moves.ndx.resize(1, n);
  moves.moveallele.resize(1, g.nallallele, 1, 2);
  clusters.logn1.resize(0, 2);
  clusters.logn2.resize(0, 1);
  clusters.logn3.resize(0, 2);
  clusters.logn4.resize(0, 1);
  for (int i = 0; i <= 2; ++i) clusters.logn1(i) = std::log(i + 1.0);
  for (int m = 0; m <= 1; ++m) clusters.logn2(m) = (m + 0.5) * std::log(2.0 * m + 1.0);
  for (int i = 0; i <= 2; ++i) clusters.logn3(i) = (i + 1.0) * std::log(2.0 * i + 2.0);
  for (int m = 0; m <= 1; ++m) clusters.logn4(m) = std::log(2.0 * m + 1.0);
}

// Per-run arrays of K clusters in the AlleleP layout nprowcol (1 cluster-fastest, 0/-1 allele-
// fastest), as the per-run set-up creates them.
inline void setup_run(int32_t K, int32_t nprowcol) {
  const int32_t nA = genotypes.nallallele;
  context.numpop = K;
  context.cnumpop = std::to_string(K);
  context.nprowcol = nprowcol;
  clusters.allelecnt.resize(1, nA, 1, K, -99);
  if (nprowcol >= 1)
    clusters.AlleleP.resize(1, K, 1, nA, -99.0f);
  else
    clusters.AlleleP.resize(1, nA, 1, K, -99.0f);
  partition.clusterlogl.resize(1, K, 0.0);
  partition.clustersize.resize(1, K, -99);
  clusters.numgene3.resize(1, genotypes.numloci3, 1, K, -99);
  partition.Fst.resize(1, K);
  partition.Fis.resize(1, K);
  clusters.allelefm.resize(1, nA, -99.0f);
  clusters.iallelefm.clear();
  clusters.pophom.clear();
  moves.indallele.resize(1, nA, 55);
  if (options.AllSNP != 1) {
    moves.k3n1la.resize(1, 2 * layout.numthdmk);
    moves.k3n1ln.resize(1, 2 * layout.numthdmk);
    if (genotypes.maxnumallele > 2) {
      moves.indgene.resize(layout.mkl1, layout.mkl2);
      moves.indgene2.resize(1, 2, layout.mkl1, layout.mkl2);
    }
  } else {
    moves.moveindgtype.resize(layout.mkl1, layout.mkl2);
  }
  clusters.logfre.resize(1, nA, 1, 2);
  moves.id.resize(1, std::max(2, options.numindiv), 1, 2);
  moves.updateptype = 0;
  moves.moveindgtypeq = 0;
  retrivesnp(-9);
}

// The counts of the current partition recounted from the raw genotypes of d at the slice.
struct Counts {
  std::vector<int32_t> size;       // [k-1]
  std::vector<int32_t> allelecnt;  // [(k-1)*nA + a-1]
  std::vector<int32_t> numgene3;   // [(k-1)*numloci3 + row-1]
  std::vector<int32_t> pophom;     // [(l-mkl1)*K + k-1], SNP only
};

inline Counts recount(const Dataset& d, const Array1<int32_t>& cluster_of, int32_t K) {
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  const int64_t nA = genotypes.nallallele, n3 = genotypes.numloci3, nloc = std::max(0, mkl2 - mkl1 + 1);
  Counts c;
  c.size.assign(static_cast<size_t>(K), 0);
  c.allelecnt.assign(static_cast<size_t>(K * nA), 0);
  c.numgene3.assign(static_cast<size_t>(K * n3), 0);
  c.pophom.assign(static_cast<size_t>(K * nloc), 0);
  for (int32_t i = 1; i <= d.n; ++i) {
    const int32_t k = cluster_of(i);
    ++c.size[static_cast<size_t>(k - 1)];
    for (int32_t l = mkl1; l <= mkl2; ++l) {
      const int64_t o = genotypes.alleleloc(l - 1);
      int32_t* col = c.allelecnt.data() + (k - 1) * nA;
      if (d.snp) {
        const int32_t code = d.snp_code(i, l);
        if (code == 1) col[o] += 2;
        if (code == 2) col[o + 1] += 2;
        if (code == 3) ++col[o], ++col[o + 1];
        if (code == 1 || code == 2) ++c.pophom[static_cast<size_t>((l - mkl1) * K + (k - 1))];
      } else if (d.numallele[static_cast<size_t>(l - 1)] >= 2) {
        const auto p = d.alleles(i, l);
        for (int8_t a : p)
          if (a > 0) ++col[o + a - 1];
      }
    }
  }
  for (int32_t k = 1; k <= K; ++k)
    for (int32_t l = mkl1; l <= mkl2; ++l) {
      if (n3 == 0 || genotypes.locus3(l) == 0) continue;
      int32_t sum = 1;
      for (int64_t a = genotypes.alleleloc(l - 1); a < genotypes.alleleloc(l); ++a) sum += c.allelecnt[static_cast<size_t>((k - 1) * nA + a)];
      c.numgene3[static_cast<size_t>((k - 1) * n3 + genotypes.locus3(l) - 1)] = sum;
    }
  return c;
}

// The counts held by the records now; with a deferred single SNP move (updateptype 1) the two
// touched clusters' columns are taken from moveallele, as the likelihood reads them.
inline Counts held_counts(int32_t deferred_a = 0, int32_t deferred_b = 0) {
  const int64_t nA = genotypes.nallallele, n3 = genotypes.numloci3;
  Counts c;
  c.size.assign(partition.clustersize.vec().begin(), partition.clustersize.vec().end());
  c.allelecnt.assign(clusters.allelecnt.vec().begin(), clusters.allelecnt.vec().end());
  if (deferred_a > 0) {
    // A held-back single move: its trial counts, written out as the likelihood's one-cluster
    // evaluation has them.
    fill_deferred_trial_counts();
    const int32_t lo = std::min(deferred_a, deferred_b), hi = std::max(deferred_a, deferred_b);
    for (int64_t a = 0; a < nA; ++a) {
      c.allelecnt[static_cast<size_t>((lo - 1) * nA + a)] = moves.moveallele(a + 1, 1);
      c.allelecnt[static_cast<size_t>((hi - 1) * nA + a)] = moves.moveallele(a + 1, 2);
    }
  }
  c.numgene3.assign(clusters.numgene3.vec().begin(), clusters.numgene3.vec().end());
  (void)n3;
  return c;
}

// A random partition of the individuals into K clusters (cluster `empty`, when given, left empty).
inline void random_partition(int32_t K, uint32_t seed, int32_t empty = 0) {
  std::mt19937 rng(seed);
  for (int32_t i = 1; i <= options.numindiv; ++i) {
    int32_t k;
    do k = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(K));
    while (k == empty);
    partition.ClusterID(i) = k;
  }
}

}  // namespace grelvantor::freqtest
