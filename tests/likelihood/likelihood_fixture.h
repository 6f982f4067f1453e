// Test fixtures of the likelihood: a small data set of genotypes and a partition, installed into
// the program records for one slice of loci the way the run set-up and the frequency model leave
// them (packed SNP words or allele bytes, counts from a plain recount, priors, log tables seeded),
// and a plain double-precision reference of a cluster's log likelihood.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "genotype/packed.h"
#include "likelihood/likelihood_internal.h"

namespace grelvantor::testing {

struct Dataset {
  int32_t N = 0, L = 0, K = 0;
  bool snp = false;
  std::vector<int32_t> numallele;              // [l-1]
  std::vector<std::array<int8_t, 2>> gt;       // [(i-1)*L + l-1], smaller first, 0 = missing
  std::vector<int32_t> cluster;                // [i-1], 1..K
  std::array<int8_t, 2>& at(int32_t i, int32_t l) { return gt[static_cast<size_t>((i - 1) * L + l - 1)]; }
  const std::array<int8_t, 2>& at(int32_t i, int32_t l) const {
    return gt[static_cast<size_t>((i - 1) * L + l - 1)];
  }
};

struct DatasetShape {
  int32_t N = 40, L = 30, K = 3;
  bool snp = true;
  int32_t maxallele = 2;       // allele-coded data: alleles per locus drawn from 1..maxallele
  double single_share = 0.0;   // allele-coded data: share of loci with one allele
  double missing = 0.0;        // share of missing genotypes
  double half_missing = 0.0;   // allele-coded data: share of genotypes with one allele missing
  bool empty_last_cluster = false;
};

inline Dataset random_dataset(uint32_t seed, const DatasetShape& sh) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Dataset d;
  d.N = sh.N;
  d.L = sh.L;
  d.K = sh.K;
  d.snp = sh.snp;
  for (int32_t l = 1; l <= sh.L; ++l) {
    int32_t m = 2;
    if (!sh.snp) {
      m = (u(rng) < sh.single_share) ? 1 : 2 + static_cast<int32_t>(u(rng) * (sh.maxallele - 1));
      m = std::min(m, sh.maxallele);
    }
    d.numallele.push_back(m);
  }
  // Cluster-specific allele frequencies make the clusters differ.
  d.gt.resize(static_cast<size_t>(sh.N) * sh.L);
  for (int32_t i = 1; i <= sh.N; ++i) {
    const int32_t kmax = sh.empty_last_cluster ? sh.K - 1 : sh.K;
    d.cluster.push_back(1 + (i - 1) % kmax);
  }
  for (int32_t l = 1; l <= sh.L; ++l) {
    const int32_t m = d.numallele[static_cast<size_t>(l) - 1];
    std::vector<std::vector<double>> freq(static_cast<size_t>(sh.K) + 1);
    for (auto& fr : freq) {
      double total = 0.0;
      for (int32_t a = 0; a < m; ++a) {
        fr.push_back(0.05 + u(rng));
        total += fr.back();
      }
      for (double& x : fr) x /= total;
    }
    for (int32_t i = 1; i <= sh.N; ++i) {
      const auto& fr = freq[static_cast<size_t>(d.cluster[static_cast<size_t>(i) - 1])];
      auto draw = [&] {
        double r = u(rng);
        for (int32_t a = 0; a < m; ++a) {
          r -= fr[static_cast<size_t>(a)];
          if (r <= 0) return a + 1;
        }
        return m;
      };
      int32_t a1 = draw(), a2 = draw();
      if (a1 > a2) std::swap(a1, a2);
      const double r = u(rng);
      if (r < sh.missing) {
        a1 = a2 = 0;
      } else if (!sh.snp && r < sh.missing + sh.half_missing) {
        a1 = 0;
      }
      d.at(i, l) = {static_cast<int8_t>(a1), static_cast<int8_t>(a2)};
    }
  }
  return d;
}

// SNP code of an allele pair: 0 missing, 1 and 2 homozygous, 3 heterozygous.
inline int32_t snp_code_of(const std::array<int8_t, 2>& p) {
  if (p[1] <= 0) return 0;
  if (p[0] == p[1]) return p[0];
  return 3;
}

struct InstallOptions {
  int32_t FrePrior = 1;
  int32_t Scaling = 0;
  int32_t mkl1 = 1;
  int32_t mkl2 = -1;      // -1: the last locus
  int32_t ompthd = 1;
  uint32_t prior_seed = 7;  // FrePrior 2: priors drawn as multiples of 0.01
};

// Recounts the allele counts, gene counts and sizes of the installed slice from ClusterID.
inline void recount(const Dataset& d) {
  GenotypeStore& gs = genotypes;
  const int32_t K = d.K;
  clusters.allelecnt.resize(1, std::max(1, gs.nallallele), 1, K, 0);
  if (gs.numloci3 > 0) clusters.numgene3.resize(1, gs.numloci3, 1, K, 1);
  partition.clustersize.resize(1, K, 0);
  for (int32_t i = 1; i <= d.N; ++i) {
    const int32_t k = partition.ClusterID(i);
    ++partition.clustersize(k);
    for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
      if (d.numallele[static_cast<size_t>(l) - 1] < 2) continue;
      const auto& p = d.at(i, l);
      const int32_t o = gs.alleleloc(l - 1);
      for (int c = 0; c < 2; ++c) {
        if (p[static_cast<size_t>(c)] > 0) {
          ++clusters.allelecnt(o + p[static_cast<size_t>(c)], k);
          if (gs.locus3.allocated() && gs.locus3(l) > 0) ++clusters.numgene3(gs.locus3(l), k);
        }
      }
    }
  }
}

// Installs the data set for the slice mkl1..mkl2: every record the likelihood reads.
inline void install(const Dataset& d, const InstallOptions& io = {}) {
  reset_likelihood_state();
  options = RunOptions{};
  options.numindiv = d.N;
  options.NumLoci = d.L;
  options.AllSNP = d.snp ? 1 : 0;
  options.FrePrior = io.FrePrior;
  options.Scaling = io.Scaling;
  const int32_t threadid = layout.threadid, numthreads = layout.numthreads;
  layout = ParallelLayout{};
  layout.threadid = threadid;
  layout.numthreads = numthreads;
  layout.thd0q = false;  // quiet; a test of the screen text switches it on
  layout.mkl1 = io.mkl1;
  layout.mkl2 = io.mkl2 < 0 ? d.L : io.mkl2;
  layout.mkl3 = layout.mkl2;
  layout.ompthd = io.ompthd;
  layout.numthdmk = layout.mkl2 - layout.mkl1 + 1;
  context.numpop = d.K;
  context.cnumpop = std::to_string(d.K);
  context.nprowcol = 0;

  GenotypeStore& gs = genotypes;
  gs = GenotypeStore{};
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  gs.numallele.resize(mkl1, std::max(mkl1, mkl2));
  gs.alleleloc.resize(mkl1 - 1, mkl2, 0);
  int32_t maxna = 1, minna = 128, total = 0;
  for (int32_t l = 1; l <= d.L; ++l) {
    const int32_t m = d.numallele[static_cast<size_t>(l) - 1];
    maxna = std::max(maxna, m);
    minna = std::min(minna, m);
    total += m;
  }
  for (int32_t l = mkl1; l <= mkl2; ++l) {
    gs.numallele(l) = static_cast<int8_t>(d.numallele[static_cast<size_t>(l) - 1]);
    gs.alleleloc(l) = gs.alleleloc(l - 1) + gs.numallele(l);
  }
  gs.nallallele = gs.alleleloc(mkl2);
  gs.nallallelet = total;
  gs.maxnumallele = maxna;
  gs.minnumallele = minna;
  gs.avgna = std::max(2.0f, static_cast<float>(total) / static_cast<float>(d.L));
  if (maxna > 2) {
    gs.locus3.resize(mkl1, mkl2, 0);
    for (int32_t l = mkl1; l <= mkl2; ++l) {
      if (gs.numallele(l) > 2) gs.locus3(l) = ++gs.numloci3;
    }
  }
  for (int32_t l = mkl1; l <= mkl2; ++l) gs.numloci1 += gs.numallele(l) == 1;

  if (d.snp) {
    const int32_t nw = (mkl2 - mkl1) / 16;
    gs.IndivGtype2.resize(0, std::max(0, nw), 1, d.N, 0);
    for (int32_t i = 1; i <= d.N; ++i) {
      for (int32_t l = mkl1; l <= mkl2; ++l) {
        int32_t& word = gs.IndivGtype2(packed::word_of(l, mkl1), i);
        word = packed::with_code(word, packed::slot_of(l, mkl1), snp_code_of(d.at(i, l)));
      }
    }
  } else {
    gs.indivgtype.resize(1, 2, mkl1, mkl2, 1, d.N, 0);
    for (int32_t i = 1; i <= d.N; ++i) {
      for (int32_t l = mkl1; l <= mkl2; ++l) {
        const auto& p = d.at(i, l);
        // A locus with one allele is switched off: its bytes are negated.
        const int sign = gs.numallele(l) == 1 ? -1 : 1;
        gs.indivgtype(1, l, i) = static_cast<int8_t>(sign * p[0]);
        gs.indivgtype(2, l, i) = static_cast<int8_t>(sign * p[1]);
      }
    }
    if (maxna <= 21) {
      const int32_t M = maxna;
      const int32_t C = M * (M + 1) / 2 + M + 1;
      gs.gtypeidx.resize(1, 2, -128, -128 + C - 1, 0);
      std::vector<int32_t> code(static_cast<size_t>((M + 1) * (M + 1)));
      int32_t next = -128;
      auto P = [&](int a, int b) -> int32_t& { return code[static_cast<size_t>(a * (M + 1) + b)]; };
      P(0, 0) = next++;
      for (int j = 1; j <= M; ++j) {
        P(0, j) = P(j, 0) = next;
        gs.gtypeidx(1, next) = 0;
        gs.gtypeidx(2, next) = static_cast<int8_t>(j);
        ++next;
      }
      for (int a = 1; a <= M; ++a) {
        for (int b = a; b <= M; ++b) {
          P(a, b) = P(b, a) = next;
          gs.gtypeidx(1, next) = static_cast<int8_t>(a);
          gs.gtypeidx(2, next) = static_cast<int8_t>(b);
          ++next;
        }
      }
      gs.indivgtype3l.resize(1, d.N, mkl1, mkl2, -128);
      for (int32_t i = 1; i <= d.N; ++i) {
        for (int32_t l = mkl1; l <= mkl2; ++l) {
          if (gs.numallele(l) == 1) continue;
          const auto& p = d.at(i, l);
          gs.indivgtype3l(i, l) = static_cast<int8_t>(P(p[0], p[1]));
        }
      }
    }
  }

  partition = Partition{};
  partition.ClusterID.resize(1, d.N);
  for (int32_t i = 1; i <= d.N; ++i) partition.ClusterID(i) = d.cluster[static_cast<size_t>(i) - 1];
  partition.clusterlogl.resize(1, d.K, 0.0);
  partition.Fst.resize(1, d.K, 0.0f);
  partition.Fis.resize(1, d.K, 0.0f);

  clusters = ClusterAlleleModel{};
  recount(d);
  // Priors: 0.5 or 1/m under FrePrior 1; multiples of 0.01 under FrePrior 2 (the two alleles of a
  // two-allele locus adding to 1); 0.999995 at a locus with one allele.
  const int32_t nall = std::max(1, gs.nallallele);
  clusters.allelefm.resize(1, nall, 0.5f);
  for (int32_t l = mkl1; l <= mkl2; ++l) {
    std::mt19937 prng(io.prior_seed + static_cast<uint32_t>(l));  // a function of the locus alone
    const int32_t m = gs.numallele(l);
    const int32_t o = gs.alleleloc(l - 1);
    if (m < 2) {
      clusters.allelefm(o + 1) = 0.999995f;
      continue;
    }
    if (io.FrePrior == 1) {
      for (int32_t a = 1; a <= m; ++a) clusters.allelefm(o + a) = d.snp ? 0.5f : 1.0f / static_cast<float>(m);
    } else {
      int32_t left = 100;
      for (int32_t a = 1; a <= m; ++a) {
        int32_t n = a == m ? left : 1 + static_cast<int32_t>(prng() % static_cast<uint32_t>(std::max(1, left - (m - a))));
        n = std::max(1, std::min(99, n));
        left -= n;
        if (left < m - a) left = m - a;
        clusters.allelefm(o + a) = static_cast<float>(n) * 0.01f;
      }
    }
  }
  if (io.FrePrior == 2) {
    clusters.iallelefm.resize(1, nall, 0);
    for (int32_t a = 1; a <= nall; ++a) {
      clusters.iallelefm(a) = static_cast<int8_t>(std::lround(clusters.allelefm(a) * 100.0f));
    }
  }
  clusters.logfre.resize(1, nall, 1, 2, 0.0);
  clusters.logn1.resize(0, 2);
  clusters.logn2.resize(0, 1);
  clusters.logn3.resize(0, 2);
  clusters.logn4.resize(0, 1);
  for (int i = 0; i <= 2; ++i) clusters.logn1(i) = std::log(i + 1.0);
  clusters.logn2(0) = 0.0;
  clusters.logn2(1) = 1.5 * std::log(3.0);
  for (int i = 0; i <= 2; ++i) clusters.logn3(i) = (i + 1) * std::log(2.0 * i + 2.0);
  clusters.logn4(0) = 0.0;
  clusters.logn4(1) = std::log(3.0);
  clusters.AlleleP.resize(1, nall, 1, d.K, 0.0f);

  moves = MoveState{};
  moves.moveallele.resize(1, nall, 1, 2, 0);
  moves.updateptype = 0;
  moves.idplus = 0;
  if (maxna > 2) {
    moves.indgene.resize(mkl1, mkl2, 0);
    moves.indgene2.resize(1, 2, mkl1, mkl2, 0);
  }

  inbreeding = InbreedingSummary{};
  int64_t missing = 0;
  for (const auto& p : d.gt) missing += p[1] <= 0;
  inbreeding.anygtypemis = missing > 0 ? 1 : 0;
  inbreeding.missfre = static_cast<float>(static_cast<double>(missing) / static_cast<double>(d.gt.size()));

  sample = SampleInfo{};
  sample.PopFlag.resize(1, d.N, 0);
  sample.source.resize(1, d.N, 0);
  sample.numpopflag1 = 0;
}

// Plain double-precision value of cluster k over the installed slice: the sum over loci of two or
// more alleles of (n_a + alpha_a) ln((n_a + alpha_a)/(n + 1)), with the second prior of a
// two-allele locus 1 - alpha_1. `absolute` receives the sum of the terms' magnitudes and `zeros`
// the number of alleles with count 0.
struct ReferenceValue {
  double value = 0.0;
  double absolute = 0.0;
  int64_t zeros = 0;
};
inline ReferenceValue reference_cluster(const int32_t* count, const float* fm, bool uniform) {
  const GenotypeStore& gs = genotypes;
  ReferenceValue r;
  for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    const int32_t m = gs.numallele(l);
    if (m < 2) continue;
    const int32_t o = gs.alleleloc(l - 1);
    double n = 0.0;
    for (int32_t a = 0; a < m; ++a) n += count[o + a];
    for (int32_t a = 0; a < m; ++a) {
      double alpha = uniform ? 1.0 / m : static_cast<double>(fm[o + a]);
      if (m == 2 && a == 1 && !uniform) alpha = 1.0 - static_cast<double>(fm[o]);
      const double w = count[o + a] + alpha;
      const double term = w * std::log(w / (n + 1.0));
      r.value += term;
      r.absolute += std::fabs(term);
      r.zeros += count[o + a] == 0;
    }
  }
  return r;
}

// The absent-allele correction of one whole cluster value (one process holding every locus).
inline double corrected(double value, int64_t zeros, int32_t K) {
  const double w = value + std::sqrt(std::log(zeros + 1.1) * 0.5 * K);
  return w < 0.0 ? w : value;
}

}  // namespace grelvantor::testing
