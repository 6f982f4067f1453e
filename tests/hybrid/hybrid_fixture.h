// Records for the hybrid-class inference filled from a plain description of a sample: cluster
// allele frequencies, genotypes, admixture proportions. Also a log-space reference of the class
// posteriors, written straight from the class codes, and a small random sample maker.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/hybrid_migration_result.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "genotype/packed.h"
#include "hybrid/hybrid.h"
#include "hybrid/hybrid_internal.h"
#include "run/text.h"
#include "support/draws.h"

namespace grelvantor::testing {

// A sample over all loci 1..L. Alleles of locus l are numbered 1..alleles[l-1]; `pairs` holds
// the two allele indices of each genotype, smaller first, 0 = missing copy.
struct HybridData {
  int32_t N = 0, K = 0, L = 0;
  bool snp = false;                 // store the genotypes as 2-bit codes (two alleles per locus)
  std::vector<int32_t> alleles;     // [l-1]
  std::vector<std::vector<std::vector<double>>> freq;  // [l-1][k-1][x-1]
  std::vector<std::array<int8_t, 2>> pairs;            // [(i-1)*L + l-1]
  std::vector<float> q;             // [(i-1)*K + k-1]
  std::vector<int32_t> source;      // [i-1], model 4 only
  std::array<int8_t, 2>& pair(int32_t i, int32_t l) {
    return pairs[static_cast<size_t>((i - 1) * L + (l - 1))];
  }
  const std::array<int8_t, 2>& pair(int32_t i, int32_t l) const {
    return pairs[static_cast<size_t>((i - 1) * L + (l - 1))];
  }
  float& Q(int32_t k, int32_t i) { return q[static_cast<size_t>((i - 1) * K + (k - 1))]; }
};

// A random sample: frequencies drawn per cluster and locus (at least `floor` each, summing to 1),
// genotypes drawn from random clusters, a share of missing genotypes and of single missing
// copies, admixture proportions random (each cluster non-empty by construction).
inline HybridData random_sample(int32_t N, int32_t K, int32_t L, bool snp, uint64_t seed,
                                double floor = 0.01) {
  Generator r{seed};
  HybridData d;
  d.N = N, d.K = K, d.L = L, d.snp = snp;
  d.alleles.resize(static_cast<size_t>(L));
  d.freq.resize(static_cast<size_t>(L));
  for (int32_t l = 1; l <= L; ++l) {
    const int32_t A = snp ? 2 : 2 + r.below(4);
    d.alleles[static_cast<size_t>(l - 1)] = A;
    auto& fl = d.freq[static_cast<size_t>(l - 1)];
    fl.assign(static_cast<size_t>(K), std::vector<double>(static_cast<size_t>(A)));
    for (auto& fk : fl) {
      double sum = 0.0;
      for (auto& f : fk) sum += (f = floor + r.uniform());
      for (auto& f : fk) f /= sum;
    }
  }
  d.pairs.resize(static_cast<size_t>(N) * L);
  for (int32_t i = 1; i <= N; ++i) {
    for (int32_t l = 1; l <= L; ++l) {
      const int32_t A = d.alleles[static_cast<size_t>(l - 1)];
      int8_t a = static_cast<int8_t>(1 + r.below(A)), b = static_cast<int8_t>(1 + r.below(A));
      if (a > b) std::swap(a, b);
      const double u = r.uniform();
      if (u < 0.05) a = b = 0;                 // missing genotype
      else if (u < 0.10 && !snp) a = 0;       // one copy missing
      d.pair(i, l) = {a, b};
    }
  }
  d.q.resize(static_cast<size_t>(N) * K);
  for (int32_t i = 1; i <= N; ++i) {
    double sum = 0.0;
    for (int32_t k = 1; k <= K; ++k) sum += (d.Q(k, i) = static_cast<float>(r.uniform()));
    for (int32_t k = 1; k <= K; ++k) d.Q(k, i) = static_cast<float>(d.Q(k, i) / sum);
  }
  return d;
}

// 2-bit code of an allele pair of a SNP.
inline int32_t snp_code(const std::array<int8_t, 2>& p) {
  if (p[1] == 0) return packed::kMissing;
  if (p[0] == p[1]) return p[0] == 1 ? packed::kHom1 : packed::kHom2;
  return packed::kHet;
}

// Fills the records of this process for loci first..last of the sample (every individual):
// slice, genotypes, allele offsets, allelefre (allele-first), indivq, clustersize (every cluster
// given `nonempty` members so that the candidate count is min(nonempty, 4)), source.
inline void install(const HybridData& d, int32_t first, int32_t last, int32_t nonempty) {
  options.numindiv = d.N;
  options.cnumindiv = itod(d.N);
  options.AllSNP = d.snp ? 1 : 0;
  context.numpop = d.K;
  context.cnumpop = itod(d.K);
  layout.mkl1 = first;
  layout.mkl2 = last;
  layout.mkl3 = last;
  GenotypeStore& g = genotypes;
  g.numallele.resize(first, std::max(first, last));
  g.alleleloc.resize(first - 1, last);
  g.alleleloc(first - 1) = 0;
  for (int32_t l = first; l <= last; ++l) {
    g.numallele(l) = static_cast<int8_t>(d.alleles[static_cast<size_t>(l - 1)]);
    g.alleleloc(l) = g.alleleloc(l - 1) + d.alleles[static_cast<size_t>(l - 1)];
  }
  g.nallallele = g.alleleloc(last);
  admixture.allelefre.resize(1, std::max(1, g.nallallele), 1, d.K);
  for (int32_t l = first; l <= last; ++l) {
    for (int32_t k = 1; k <= d.K; ++k) {
      for (int32_t x = 1; x <= d.alleles[static_cast<size_t>(l - 1)]; ++x) {
        admixture.allelefre(g.alleleloc(l - 1) + x, k) =
            d.freq[static_cast<size_t>(l - 1)][static_cast<size_t>(k - 1)][static_cast<size_t>(x - 1)];
      }
    }
  }
  const int32_t n = std::max(0, last - first + 1);
  if (d.snp) {
    g.IndivGtype2.resize(0, packed::last_word_index(n), 1, d.N, 0);
    for (int32_t i = 1; i <= d.N; ++i) {
      for (int32_t l = first; l <= last; ++l) {
        packed::put_code(g.IndivGtype2.column(i), l - first, snp_code(d.pair(i, l)));
      }
    }
  } else {
    g.indivgtype.resize(1, 2, first, std::max(first, last), 1, d.N);
    for (int32_t i = 1; i <= d.N; ++i) {
      for (int32_t l = first; l <= last; ++l) {
        g.indivgtype(1, l, i) = d.pair(i, l)[0];
        g.indivgtype(2, l, i) = d.pair(i, l)[1];
      }
    }
  }
  admixture.indivq.resize(1, d.K, 1, d.N);
  for (int32_t i = 1; i <= d.N; ++i) {
    for (int32_t k = 1; k <= d.K; ++k) {
      admixture.indivq(k, i) = d.q[static_cast<size_t>((i - 1) * d.K + (k - 1))];
    }
  }
  partition.clustersize.resize(1, d.K, 0);
  for (int32_t k = 1; k <= std::min(nonempty, d.K); ++k) partition.clustersize(k) = 1;
  if (!d.source.empty()) {
    sample.source.resize(1, d.N);
    for (int32_t i = 1; i <= d.N; ++i) sample.source(i) = d.source[static_cast<size_t>(i - 1)];
  }
}

// Posteriors of individual i by the class codes, in log space throughout (no products): the
// log likelihood of each class is the sum over loci of the log of its genotype probability,
// from the gamete frequencies of the two parents that the code names. cand[m] is the cluster of
// letter m; u candidates.
inline std::array<double, kNumHybridClasses> reference_posteriors(const HybridData& d, int32_t i,
                                                                  const std::array<int32_t, 4>& cand,
                                                                  int32_t u) {
  const auto& prior = hybrid::class_table().prior;
  std::array<double, kNumHybridClasses> logl{};
  std::array<bool, kNumHybridClasses> on{};
  for (size_t c = 0; c < kNumHybridClasses; ++c) {
    const std::string_view code = kHybridClassCodes[c];
    on[c] = std::all_of(code.begin(), code.end(), [&](char x) { return x - 'A' < u; });
    if (!on[c]) continue;
    double sum = prior[c];
    for (int32_t l = 1; l <= d.L; ++l) {
      const auto& p = d.pair(i, l);
      if (p[1] == 0) continue;
      auto f = [&](char letter, int8_t x) {
        return static_cast<double>(static_cast<float>(
            d.freq[static_cast<size_t>(l - 1)][static_cast<size_t>(cand[static_cast<size_t>(letter - 'A')] - 1)]
                  [static_cast<size_t>(x - 1)]));
      };
      auto gamete = [&](char x, char y, int8_t allele) { return (f(x, allele) + f(y, allele)) / 2; };
      const double g1a = p[0] > 0 ? gamete(code[0], code[1], p[0]) : 0.0;
      const double g2a = p[0] > 0 ? gamete(code[2], code[3], p[0]) : 0.0;
      const double g1b = gamete(code[0], code[1], p[1]);
      const double g2b = gamete(code[2], code[3], p[1]);
      double prob;
      if (p[0] == p[1]) prob = g1a * g2a;
      else if (p[0] > 0) prob = g1a * g2b + g1b * g2a;
      else prob = (g1b + g2b) / 2;
      sum += std::log(prob);
    }
    logl[c] = sum;
  }
  double top = -std::numeric_limits<double>::infinity();
  for (size_t c = 0; c < kNumHybridClasses; ++c) {
    if (on[c]) top = std::max(top, logl[c]);
  }
  double total = 0.0;
  std::array<double, kNumHybridClasses> post{};
  for (size_t c = 0; c < kNumHybridClasses; ++c) {
    if (on[c]) total += (post[c] = std::exp(logl[c] - top));
  }
  for (auto& v : post) v /= total;
  return post;
}

inline std::array<int32_t, 4> candidates_of(int32_t i) {
  return {hybrids.indip(1, i), hybrids.indip(2, i), hybrids.indip(3, i), hybrids.indip(4, i)};
}

}  // namespace grelvantor::testing
