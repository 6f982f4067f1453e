// Fixture generator for the clustering-search tests: a small data set of SNP, two-allele, mixed
// or multi-allelic loci with a partition, set up in every record the search reads (genotype
// store in its packed or byte form, allele offsets, counts, priors, log frequencies in either
// layout), for the slice mkl1..mkl2 of a data set of NumLoci loci. The whole data set is drawn
// from one seed, so every MPI process builds the same data and keeps its own slice; the pairs of
// all loci stay in the fixture for the direct computations the tests compare with.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "anneal/anneal_internal.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "genotype/genotype.h"
#include "genotype/packed.h"

namespace grelvantor::testing {

enum class DataKind { Snp, TwoAllele, Mixed, MultiAllelic };

struct FixtureOptions {
  DataKind kind = DataKind::Snp;
  int32_t N = 12;
  int32_t K = 3;
  int32_t NumLoci = 40;
  int32_t mkl1 = 1;
  int32_t mkl2 = -1;          // -1: NumLoci
  int32_t numlocithd = 0;     // 0: the slice length
  double missing = 0.0;       // chance of a missing genotype
  double half_missing = 0.0;  // chance of one missing allele at a multi-allelic locus
  int32_t nprowcol = 0;
  bool separated = false;     // members of cluster k favour allele ((l + k) mod m) + 1
  int32_t monomorphic_every = 0;  // every n-th locus has one allele (0: none)
  std::vector<int32_t> assign;    // cluster of each individual (empty: 1, 2, ..., K, 1, ...)
  std::vector<std::array<int32_t, 2>> pairs;  // given genotypes, individual-major (empty: drawn)
  uint32_t seed = 1;
};

using Pair = std::array<int32_t, 2>;

struct Fixture {
  FixtureOptions opt;
  std::vector<int32_t> alleles;  // [l - 1]: alleles of locus l
  std::vector<Pair> pairs;       // [(i - 1) * NumLoci + (l - 1)]
  Pair pair(int32_t i, int32_t l) const {
    return pairs[static_cast<size_t>(i - 1) * static_cast<size_t>(opt.NumLoci) +
                 static_cast<size_t>(l - 1)];
  }
  int32_t alleles_at(int32_t l) const { return alleles[static_cast<size_t>(l - 1)]; }
};

inline int32_t snp_code_of(Pair p) {
  if (p[1] <= 0) return 0;
  if (p[0] == p[1]) return p[0];
  return 3;
}

// Log frequency of allele position e in cluster k, in the layout of the run.
inline double log_frequency(int32_t e, int32_t k) {
  return context.nprowcol >= 1 ? clusters.AlleleP(k, e) : clusters.AlleleP(e, k);
}

// Counts, gene counts, priors and log frequencies of every cluster from ClusterID.
inline void recount_clusters(const Fixture& f) {
  const int32_t K = context.numpop;
  const int32_t mkl1 = layout.mkl1;
  const int32_t mkl2 = layout.mkl2;
  const int32_t nall = genotypes.nallallele;
  partition.clustersize.resize(1, K, 0);
  for (int32_t i = 1; i <= f.opt.N; ++i) partition.clustersize(partition.ClusterID(i)) += 1;
  clusters.allelecnt.resize(1, nall, 1, K, 0);
  clusters.numgene3.resize(1, genotypes.numloci3, 1, K, 1);
  for (int32_t i = 1; i <= f.opt.N; ++i) {
    const int32_t k = partition.ClusterID(i);
    for (int32_t l = mkl1; l <= mkl2; ++l) {
      const Pair p = f.pair(i, l);
      const int32_t base = genotypes.alleleloc(l - 1);
      for (int32_t a : p) {
        if (a <= 0) continue;
        clusters.allelecnt(base + a, k) += 1;
        if (genotypes.locus3(l) > 0) clusters.numgene3(genotypes.locus3(l), k) += 1;
      }
    }
  }
  clusters.allelefm.resize(1, nall);
  for (int32_t l = mkl1; l <= mkl2; ++l) {
    const int32_t m = genotypes.numallele(l);
    for (int32_t a = 1; a <= m; ++a) {
      clusters.allelefm(genotypes.alleleloc(l - 1) + a) = 1.0f / static_cast<float>(m);
    }
  }
  if (context.nprowcol >= 1) {
    clusters.AlleleP.resize(1, K, 1, nall);
  } else {
    clusters.AlleleP.resize(1, nall, 1, K);
  }
  for (int32_t k = 1; k <= K; ++k) {
    for (int32_t l = mkl1; l <= mkl2; ++l) {
      const int32_t base = genotypes.alleleloc(l - 1);
      const int32_t m = genotypes.numallele(l);
      int32_t total = 0;
      for (int32_t a = 1; a <= m; ++a) total += clusters.allelecnt(base + a, k);
      for (int32_t a = 1; a <= m; ++a) {
        const float p = (static_cast<float>(clusters.allelecnt(base + a, k)) +
                         clusters.allelefm(base + a)) /
                        (static_cast<float>(total) + 1.0f);
        float& slot = context.nprowcol >= 1 ? clusters.AlleleP(k, base + a)
                                            : clusters.AlleleP(base + a, k);
        slot = std::log(p);
      }
    }
  }
}

inline Fixture build_fixture(const FixtureOptions& o) {
  Fixture f;
  f.opt = o;
  if (f.opt.mkl2 < 0) f.opt.mkl2 = o.NumLoci;
  const int32_t N = o.N;
  const int32_t K = o.K;
  const int32_t L = o.NumLoci;
  const int32_t mkl1 = f.opt.mkl1;
  const int32_t mkl2 = f.opt.mkl2;
  std::mt19937 rng(o.seed);
  std::uniform_real_distribution<double> uni(0.0, 1.0);

  f.alleles.resize(static_cast<size_t>(L));
  for (int32_t l = 1; l <= L; ++l) {
    int32_t m = 2;
    if (o.kind == DataKind::Mixed) m = l % 2 == 1 ? 2 : 3 + l % 3;
    if (o.kind == DataKind::MultiAllelic) m = 3 + l % 4;
    if (o.monomorphic_every > 0 && l % o.monomorphic_every == 0) m = 1;
    f.alleles[static_cast<size_t>(l - 1)] = m;
  }
  std::vector<int32_t> cid(static_cast<size_t>(N) + 1);
  for (int32_t i = 1; i <= N; ++i) {
    cid[static_cast<size_t>(i)] =
        o.assign.empty() ? (i - 1) % K + 1 : o.assign[static_cast<size_t>(i - 1)];
  }
  f.pairs.assign(static_cast<size_t>(N) * static_cast<size_t>(L), Pair{0, 0});
  bool anymissing = false;
  for (int32_t i = 1; i <= N; ++i) {
    for (int32_t l = 1; l <= L; ++l) {
      const int32_t m = f.alleles_at(l);
      Pair p{1, 1};
      if (m >= 2) {
        if (uni(rng) < o.missing) {
          p = {0, 0};
        } else {
          auto draw = [&]() {
            const int32_t favourite = (l + cid[static_cast<size_t>(i)]) % m + 1;
            if (o.separated && uni(rng) < 0.9) return favourite;
            return static_cast<int32_t>(uni(rng) * m) % m + 1;
          };
          p = {draw(), draw()};
          if (p[0] > p[1]) std::swap(p[0], p[1]);
          if (m > 2 && uni(rng) < o.half_missing) p[0] = 0;
        }
      }
      if (!o.pairs.empty()) {
        p = o.pairs[static_cast<size_t>(i - 1) * static_cast<size_t>(L) + static_cast<size_t>(l - 1)];
      }
      if (p[0] <= 0) anymissing = true;
      f.pairs[static_cast<size_t>(i - 1) * static_cast<size_t>(L) + static_cast<size_t>(l - 1)] = p;
    }
  }

  options.numindiv = N;
  options.NumLoci = L;
  options.AllSNP = o.kind == DataKind::Snp ? 1 : 0;
  options.Scaling = 0;
  options.FrePrior = 1;
  options.qfindmthd = 0;
  options.cnumindiv = std::to_string(N);
  layout.threadid = par_rank();
  layout.numthreads = par_size();
  layout.thd0q = par_rank() == 0;
  layout.ompthd = 1;
  layout.mkl1 = mkl1;
  layout.mkl2 = mkl2;
  layout.mkl3 = mkl2;
  layout.numthdmk = std::max(0, mkl2 - mkl1 + 1);
  layout.numlocithd = o.numlocithd > 0 ? o.numlocithd : layout.numthdmk;
  context.numpop = K;
  context.cnumpop = std::to_string(K);
  context.nprowcol = o.nprowcol;

  GenotypeStore& g = genotypes;
  g = GenotypeStore{};
  g.numallele.resize(mkl1, mkl2);
  g.alleleloc.resize(mkl1 - 1, mkl2, 0);
  g.locus3.resize(mkl1, mkl2, 0);
  int32_t maxall = 0;
  for (int32_t l = 1; l <= L; ++l) maxall = std::max(maxall, f.alleles_at(l));
  g.maxnumallele = maxall;
  for (int32_t l = mkl1; l <= mkl2; ++l) {
    const int32_t m = f.alleles_at(l);
    g.numallele(l) = static_cast<int8_t>(m);
    g.alleleloc(l) = g.alleleloc(l - 1) + (o.kind == DataKind::Snp ? 2 : m);
    if (m > 2) g.locus3(l) = ++g.numloci3;
  }
  g.nallallele = mkl2 >= mkl1 ? g.alleleloc(mkl2) : 0;
  g.snpgtype.resize(1, 2, 0, 3);
  const int8_t snp_pairs[4][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}};
  for (int c = 0; c <= 3; ++c) {
    g.snpgtype(1, c) = snp_pairs[c][0];
    g.snpgtype(2, c) = snp_pairs[c][1];
  }
  if (o.kind == DataKind::Snp) {
    const int64_t NW = packed::word_of(std::max(mkl1, mkl2), mkl1);
    g.IndivGtype2.resize(0, NW, 1, N, 0);
    for (int32_t i = 1; i <= N; ++i) {
      for (int32_t l = mkl1; l <= mkl2; ++l) {
        int32_t& word = g.IndivGtype2(packed::word_of(l, mkl1), i);
        word = packed::with_code(word, packed::slot_of(l, mkl1), snp_code_of(f.pair(i, l)));
      }
    }
  } else {
    g.indivgtype.resize(1, 2, mkl1, mkl2, 1, N);
    for (int32_t i = 1; i <= N; ++i) {
      for (int32_t l = mkl1; l <= mkl2; ++l) {
        g.indivgtype(1, l, i) = static_cast<int8_t>(f.pair(i, l)[0]);
        g.indivgtype(2, l, i) = static_cast<int8_t>(f.pair(i, l)[1]);
      }
    }
    if (maxall <= 21) {
      // One-byte codes: -128 the missing pair, then every pair (a <= b, b >= 1) in turn.
      std::vector<Pair> table = {{0, 0}};
      for (int32_t a = 0; a <= maxall; ++a) {
        for (int32_t b = std::max(a, 1); b <= maxall; ++b) table.push_back({a, b});
      }
      g.gtypeidx.resize(1, 2, -128, -128 + static_cast<int64_t>(table.size()) - 1);
      for (size_t c = 0; c < table.size(); ++c) {
        g.gtypeidx(1, -128 + static_cast<int64_t>(c)) = static_cast<int8_t>(table[c][0]);
        g.gtypeidx(2, -128 + static_cast<int64_t>(c)) = static_cast<int8_t>(table[c][1]);
      }
      g.indivgtype3l.resize(1, N, mkl1, mkl2);
      for (int32_t i = 1; i <= N; ++i) {
        for (int32_t l = mkl1; l <= mkl2; ++l) {
          const Pair p = f.pair(i, l);
          const auto at = std::find(table.begin(), table.end(), p[1] <= 0 ? Pair{0, 0} : p);
          g.indivgtype3l(i, l) = static_cast<int8_t>(-128 + (at - table.begin()));
        }
      }
    }
  }

  partition = Partition{};
  partition.ClusterID.resize(1, N);
  for (int32_t i = 1; i <= N; ++i) partition.ClusterID(i) = cid[static_cast<size_t>(i)];
  partition.Fis.resize(1, K, 0.0f);
  partition.Fst.resize(1, K, 0.0f);
  partition.clusterlogl.resize(1, K, 0.0);
  partition.fstbar = 0.0f;
  clusters = ClusterAlleleModel{};
  recount_clusters(f);

  inbreeding.anygtypemis = anymissing ? 1 : 0;
  moves = MoveState{};
  moves.indiv.resize(1, N);
  moves.ldx.resize(1, N);
  moves.mdx.resize(1, N);
  moves.ndx.resize(1, N);
  moves.moveindgtype.resize(mkl1, mkl2);
  sample.numpopflag1 = 0;
  sample.PopFlag.resize(1, N, 0);
  sample.source.resize(1, N, 0);
  annealvar = AnnealVar{};
  annealvar.q.resize(1, K + (layout.numthreads > 1 ? 1 : 0));
  updateqvar = UpdateqVar{};
  retrivesnp(-1);
  return f;
}

// Puts individual i's SNP codes where the reassignment reads them.
inline void load_snp_codes(const Fixture& f, int32_t i) {
  for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    moves.moveindgtype(l) = static_cast<int8_t>(snp_code_of(f.pair(i, l)));
  }
}

// The loci of a window, in scan order.
inline std::vector<int32_t> window_loci(const UpdateqWindow& w) {
  std::vector<int32_t> loci;
  for (int32_t l = w.LL[1]; l <= w.LL[2]; ++l) loci.push_back(l);
  for (int32_t l = w.LL[3]; l <= w.LL[4]; ++l) loci.push_back(l);
  return loci;
}

// Log likelihood of individual i's genotypes at the loci under cluster k's log frequencies.
inline double direct_score(const Fixture& f, int32_t i, int32_t k,
                           const std::vector<int32_t>& loci) {
  double total = 0.0;
  for (int32_t l : loci) {
    if (genotypes.numallele(l) < 2) continue;
    const Pair p = f.pair(i, l);
    if (p[1] <= 0) continue;
    const int32_t base = genotypes.alleleloc(l - 1);
    if (p[0] == p[1]) {
      total += 2.0 * log_frequency(base + p[0], k);
    } else if (p[0] > 0) {
      total += log_frequency(base + p[0], k) + log_frequency(base + p[1], k) + std::log(2.0);
    } else {
      total += log_frequency(base + p[1], k);
    }
  }
  return total;
}

// The same for the individual's own cluster c with its own copies taken out of the counts
// (pseudo-counts 0.5 at two alleles and 1/m at m alleles, or the one given, or with -2 each
// allele's own prior pseudo-count allelefm); a heterozygote counts ln 2 as well.
inline double leave_one_out_score(const Fixture& f, int32_t i, const std::vector<int32_t>& loci,
                                  double pseudo_count = -1.0) {
  const int32_t c = partition.ClusterID(i);
  const int32_t nc = partition.clustersize(c);
  double total = 0.0;
  for (int32_t l : loci) {
    const int32_t m = genotypes.numallele(l);
    if (m < 2) continue;
    const Pair p = f.pair(i, l);
    const int32_t a = p[0];
    const int32_t b = p[1];
    if (b <= 0) continue;
    const int32_t base = genotypes.alleleloc(l - 1);
    auto n = [&](int32_t z) { return static_cast<double>(clusters.allelecnt(base + z, c)); };
    auto eps = [&](int32_t z) -> double {
      if (pseudo_count >= 0.0) return pseudo_count;
      if (pseudo_count < -1.5) return clusters.allelefm(base + z);
      return m == 2 ? 0.5 : 1.0 / m;
    };
    const int32_t kappa = a <= 0 ? 1 : 2;
    double known = 0.0;  // the cluster's known copies without the individual's
    for (int32_t z = 1; z <= m; ++z) known += n(z);
    known -= kappa;
    if (inbreeding.anygtypemis == 0) known = 2.0 * nc - 2.0;
    const double d = 1.0 / (known + 1.0);
    if (a == b) {
      total += 2.0 * std::log(d * (n(b) - 2 + eps(b)));
    } else if (a <= 0) {
      total += std::log(d * (n(b) - 1 + eps(b)));
    } else if (m == 2) {
      const double fb = d * (n(b) - 1 + eps(b));
      total += std::log(fb * (1.0 - fb)) + std::log(2.0);
    } else {
      total += std::log(d * (n(b) - 1 + eps(b))) + std::log(d * (n(a) - 1 + eps(a))) + std::log(2.0);
    }
  }
  return total;
}

}  // namespace grelvantor::testing
