// Small simulated or hand-made genotype samples for the tests of the run-wide set-up and the
// inbreeding summary, and a plain second computation of the inbreeding figures to check against.
//
// A Sample holds every locus of every individual as an allele pair (a1 <= a2, 0 = missing allele;
// SNP samples use the pairs (0,0), (1,1), (2,2), (1,2) only). load_slice puts the loci mkl1..mkl2
// of a sample into the records as the genotype reader would: packed 2-bit words for SNP samples,
// allele-index bytes for general ones.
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
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "genotype/packed.h"
#include "run/text.h"

namespace grelvantor::testing {

using Pair = std::array<int32_t, 2>;

struct Sample {
  bool snp = false;
  int32_t N = 0;
  std::vector<std::vector<Pair>> pairs;  // [locus - 1][individual - 1]
  std::vector<int32_t> numallele;        // [locus - 1]
  int32_t L() const { return static_cast<int32_t>(pairs.size()); }
};

// SNP code of a pair and back.
inline int32_t snp_code(const Pair& p) {
  if (p[1] < 1) return packed::kMissing;
  if (p[0] == p[1]) return p[0] == 1 ? packed::kHom1 : packed::kHom2;
  return packed::kHet;
}

// A sample from explicit pairs; numallele counts the distinct alleles met at each general locus.
inline Sample make_sample(bool snp, const std::vector<std::vector<Pair>>& loci) {
  Sample s;
  s.snp = snp;
  s.N = loci.empty() ? 0 : static_cast<int32_t>(loci.front().size());
  s.pairs = loci;
  for (const auto& locus : loci) {
    int32_t top = 0;
    for (const Pair& p : locus) top = std::max({top, p[0], p[1]});
    // Every SNP slot that survives the reader's compaction has two alleles.
    s.numallele.push_back(snp ? 2 : top);
  }
  return s;
}

// Random sample: N individuals, L loci, alleles per locus up to max_alleles (2 for SNPs), a
// share of missing genotypes and of half-missing ones (general data), and per-individual
// inbreeding so that F varies. Allele indices are ranks of first appearance, as the reader gives.
inline Sample simulate(bool snp, int32_t N, int32_t L, int32_t max_alleles, uint32_t seed,
                       double missing = 0.05, double half_missing = 0.02) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> selfing(static_cast<size_t>(N));
  for (double& f : selfing) f = 0.6 * u(rng);
  std::vector<std::vector<Pair>> loci;
  for (int32_t l = 0; l < L; ++l) {
    const int32_t k = snp ? 2 : 2 + static_cast<int32_t>(u(rng) * (max_alleles - 1));
    std::vector<double> freq(static_cast<size_t>(k));
    for (double& f : freq) f = 0.05 + u(rng);
    std::discrete_distribution<int32_t> draw(freq.begin(), freq.end());
    std::vector<Pair> locus;
    std::vector<int32_t> rank(static_cast<size_t>(k + 1), 0);
    int32_t next = 0;
    auto ranked = [&](int32_t a) {
      if (a == 0) return 0;
      if (snp) return a;
      if (rank[static_cast<size_t>(a)] == 0) rank[static_cast<size_t>(a)] = ++next;
      return rank[static_cast<size_t>(a)];
    };
    for (int32_t i = 0; i < N; ++i) {
      int32_t a = 1 + draw(rng);
      int32_t b = u(rng) < selfing[static_cast<size_t>(i)] ? a : 1 + draw(rng);
      const double x = u(rng);
      if (x < missing) {
        a = b = 0;
      } else if (!snp && x < missing + half_missing) {
        a = 0;
      }
      Pair p{ranked(a), ranked(b)};
      if (p[0] > p[1]) std::swap(p[0], p[1]);
      locus.push_back(p);
    }
    loci.push_back(locus);
  }
  return make_sample(snp, loci);
}

// Resets the records these tests touch to their program-start state.
inline void reset_records() {
  options = RunOptions{};
  const int32_t rank = layout.threadid, size = layout.numthreads;
  const bool root = layout.thd0q;
  layout = ParallelLayout{};
  layout.threadid = rank;
  layout.numthreads = size;
  layout.thd0q = root;
  context = RunContext{};
  genotypes = GenotypeStore{};
  inbreeding = InbreedingSummary{};
  partition = Partition{};
  clusters = ClusterAlleleModel{};
  moves = MoveState{};
}

// The least of the records that a run's report prints, for tests that run the K and replicate
// loops with the search replaced: numindiv individuals labelled "I" in clusters 1 + (i - 1) % K
// of the current K, no genotype counted.
inline void fill_report_records() {
  const int32_t N = options.numindiv, K = context.numpop;
  sample.IndivID.assign(static_cast<size_t>(N), "I");
  sample.maxlenindivid = 1;
  inbreeding.indgtype.resize(0, 2, 1, N, 0);
  inbreeding.indinb.resize(1, N, 0.0f);
  inbreeding.mislocdist.resize(0, N, 0);
  partition.ClusterID.resize(1, N);
  for (int32_t i = 1; i <= N; ++i) partition.ClusterID(i) = 1 + (i - 1) % K;
  partition.Fst.resize(1, K, 0.0f);
  partition.Fis.resize(1, K, 0.0f);
}

// Loads loci mkl1..mkl2 of the sample as this process's slice; numlocithd is the slice size of
// the first process (the largest), given by the caller.
inline void load_slice(const Sample& s, int32_t mkl1, int32_t mkl2, int32_t numlocithd) {
  options.numindiv = s.N;
  options.NumLoci = s.L();
  options.AllSNP = s.snp ? 1 : 0;
  options.cnumindiv = itod(s.N);
  options.cnumloci = itod(s.L());
  options.outfile = "out";
  layout.mkl1 = mkl1;
  layout.mkl2 = mkl2;
  layout.mkl3 = mkl2;
  layout.numthdmk = mkl2 - mkl1 + 1;
  layout.numlocithd = numlocithd;
  GenotypeStore& g = genotypes;
  g.numallele.resize(mkl1, mkl2);
  for (int32_t l = mkl1; l <= mkl2; ++l) {
    g.numallele(l) = static_cast<int8_t>(s.numallele[static_cast<size_t>(l - 1)]);
  }
  if (s.snp) {
    const int64_t NW = std::max<int64_t>(0, (mkl2 - mkl1) / packed::kLociPerWord);
    g.IndivGtype2.resize(0, NW, 1, s.N, 0);
    for (int32_t l = mkl1; l <= mkl2; ++l) {
      for (int32_t i = 1; i <= s.N; ++i) {
        int32_t& word = g.IndivGtype2(packed::word_of(l, mkl1), i);
        word = packed::with_code(
            word, packed::slot_of(l, mkl1),
            snp_code(s.pairs[static_cast<size_t>(l - 1)][static_cast<size_t>(i - 1)]));
      }
    }
  } else {
    g.indivgtype.resize(1, 2, mkl1, mkl2, 1, s.N, 0);
    for (int32_t l = mkl1; l <= mkl2; ++l) {
      for (int32_t i = 1; i <= s.N; ++i) {
        const Pair& p = s.pairs[static_cast<size_t>(l - 1)][static_cast<size_t>(i - 1)];
        g.indivgtype(1, l, i) = static_cast<int8_t>(p[0]);
        g.indivgtype(2, l, i) = static_cast<int8_t>(p[1]);
      }
    }
  }
}

// The slice of process `rank` of `size` when L loci are split as evenly as possible, the first
// processes taking one more locus each.
inline std::array<int32_t, 2> even_slice(int32_t L, int32_t rank, int32_t size) {
  const int32_t base = L / size, extra = L % size;
  const int32_t first = 1 + rank * base + std::min(rank, extra);
  const int32_t count = base + (rank < extra ? 1 : 0);
  return {first, first + count - 1};
}

// --- The plain second computation ------------------------------------------------------------

struct PlainSummary {
  std::vector<std::array<int32_t, 3>> indgtype;  // [i - 1]: missing, homozygous, heterozygous
  std::vector<double> F;                         // [i - 1]
  std::vector<int32_t> mislocdist;               // [j], j = 0..N
  std::vector<double> weight;                    // [l - 1], rescaled
  double weightmax = 0.0, weightdif = 0.0;
  int32_t gsamemis = 0;
};

// Straight from the definitions: loci with fewer than 2 alleles are excluded (every individual
// missing there); p_la = (c_la + 1/k) / (sum_a c_la + 1); F_i = numerator / denominator over the
// loci where both of i's alleles are known.
inline PlainSummary plain_inbreeding(const Sample& s) {
  PlainSummary out;
  const int32_t N = s.N;
  out.indgtype.assign(static_cast<size_t>(N), {0, 0, 0});
  out.mislocdist.assign(static_cast<size_t>(N + 1), 0);
  std::vector<double> num(static_cast<size_t>(N), 0.0), den(static_cast<size_t>(N), 0.0);
  std::vector<double> raw(static_cast<size_t>(s.L()), 0.0);
  double low = 2.0;
  for (int32_t l = 0; l < s.L(); ++l) {
    const auto& locus = s.pairs[static_cast<size_t>(l)];
    const int32_t k = s.snp ? 2 : s.numallele[static_cast<size_t>(l)];
    if (!s.snp && k < 2) {
      ++out.gsamemis;
      ++out.mislocdist[static_cast<size_t>(N)];
      for (auto& t : out.indgtype) ++t[0];
      continue;
    }
    std::vector<double> c(static_cast<size_t>(k + 1), 0.0);
    int32_t both_missing = 0;
    for (const Pair& p : locus) {
      if (p[0] >= 1) c[static_cast<size_t>(p[0])] += 1;
      if (p[1] >= 1) c[static_cast<size_t>(p[1])] += 1;
      if (p[1] < 1) ++both_missing;
    }
    double total = 0.0;
    for (int32_t a = 1; a <= k; ++a) total += c[static_cast<size_t>(a)];
    ++out.mislocdist[static_cast<size_t>(both_missing)];
    raw[static_cast<size_t>(l)] =
        s.snp ? 1.0 - static_cast<double>(both_missing) / N : total / (2.0 * N);
    for (int32_t i = 0; i < N; ++i) {
      const Pair& p = locus[static_cast<size_t>(i)];
      if (p[0] < 1) {
        ++out.indgtype[static_cast<size_t>(i)][0];
        continue;
      }
      const bool hom = p[0] == p[1];
      ++out.indgtype[static_cast<size_t>(i)][hom ? 1 : 2];
      double term = -1.0;
      if (hom) term += (total + 1.0) / (c[static_cast<size_t>(p[0])] + 1.0 / k);
      num[static_cast<size_t>(i)] += term;
      den[static_cast<size_t>(i)] += k - 1;
    }
    out.weightmax = std::max(out.weightmax, raw[static_cast<size_t>(l)]);
    low = std::min(low, raw[static_cast<size_t>(l)]);
  }
  out.weightdif = out.weightmax - low;
  for (double r : raw) out.weight.push_back(std::sqrt(r / out.weightmax));
  for (int32_t i = 0; i < N; ++i) {
    out.F.push_back(num[static_cast<size_t>(i)] / (den[static_cast<size_t>(i)] + 1e-300));
  }
  return out;
}

}  // namespace grelvantor::testing
