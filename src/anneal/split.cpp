// Group moves built around a cluster: the choice of a cluster by its Fis and size (findpopfis)
// and the split of a cluster around a seed individual by genetic similarity (split).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "anneal/anneal_internal.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/packed.h"
#include "run/index_sort.h"
#include "run/random.h"

namespace grelvantor {

namespace {

// 2-bit SNP code of individual i at local locus l (0 missing, 1 and 2 homozygotes, 3
// heterozygote).
int32_t snp_code(int32_t i, int32_t l) {
  const int32_t word = genotypes.IndivGtype2(packed::word_of(l, layout.mkl1), i);
  return packed::code_at(word, packed::slot_of(l, layout.mkl1));
}

struct AllelePair {
  int32_t first;
  int32_t second;
};

// The seed's allele pair at local locus l.
AllelePair seed_pair(int32_t i, int32_t l) {
  if (options.AllSNP == 1) {
    const int32_t code = snp_code(i, l);
    return {genotypes.snpgtype(1, code), genotypes.snpgtype(2, code)};
  }
  return {genotypes.indivgtype(1, l, i), genotypes.indivgtype(2, l, i)};
}

// A member's allele pair: from the one-byte codes when the data have them (at most 21 alleles).
AllelePair member_pair(int32_t i, int32_t l) {
  if (options.AllSNP == 1) return seed_pair(i, l);
  if (genotypes.maxnumallele <= 21) {
    const int32_t code = genotypes.indivgtype3l(i, l);
    return {genotypes.gtypeidx(1, code), genotypes.gtypeidx(2, code)};
  }
  return {genotypes.indivgtype(1, l, i), genotypes.indivgtype(2, l, i)};
}

}  // namespace

float split_similarity(int32_t s1, int32_t s2, int32_t b1, int32_t b2) {
  if (s1 == s2) {
    if (b1 == b2) return b1 == s1 ? 1.0f : 0.0f;
    return (b1 == s1 || b2 == s1) ? 0.75f : 0.0f;
  }
  if (b1 == b2) return (b1 == s1 || b1 == s2) ? 0.75f : 0.0f;
  const int shared = (b1 == s1 || b1 == s2 ? 1 : 0) + (b2 == s1 || b2 == s2 ? 1 : 0);
  if (shared == 2) return 1.0f;
  return shared == 1 ? 0.5f : 0.0f;
}

void findpopfis(int32_t& cluster, double scale) {
  const int32_t K = context.numpop;
  const Array1<int32_t>& size = partition.clustersize;
  const Array1<float>& Fis = partition.Fis;

  int32_t r = 0;
  for (int32_t k = 1; k <= K; ++k) {
    if (size(k) >= 2 && (r == 0 || Fis(k) < Fis(r))) r = k;
  }
  if (r == 0) r = 1;

  const double x = 0.75 - 0.5 / scale;
  std::vector<double> w(static_cast<size_t>(K) + 1, 0.0);
  double W = 0.0;
  for (int32_t k = 1; k <= K; ++k) {
    if (size(k) < 2) continue;
    const float gap = Fis(k) - Fis(r);
    const float grown = static_cast<float>(size(k)) + 1.0f;
    double wk = static_cast<double>(gap) / std::pow(static_cast<double>(grown), x);
    // A cluster whose Fis is not a number takes no part rather than spoiling the total.
    if (!(wk > 0.0)) wk = 0.0;
    w[static_cast<size_t>(k)] = wk;
    W += wk;
  }

  const double u = ran1();
  // Without any positive weight the choice falls on the last cluster that could carry one (at
  // least 2 members), so that a split of the result has members to move; K when there is none.
  int32_t fallback = K;
  if (W > 0.0) {
    for (int32_t k = K; k >= 1; --k) {
      if (w[static_cast<size_t>(k)] > 0.0) { fallback = k; break; }
    }
    const double inv = 1.0 / W;
    double total = 0.0;
    for (int32_t k = 1; k <= K; ++k) {
      total += w[static_cast<size_t>(k)] * inv;
      if (total >= u) {
        cluster = k;
        return;
      }
    }
  } else {
    for (int32_t k = K; k >= 1; --k) {
      if (size(k) >= 2) { fallback = k; break; }
    }
  }
  cluster = fallback;
}

void split(int32_t cluster, int32_t count, int32_t& moved) {
  (void)count;  // the members are listed from ClusterID; their number is what counts
  const int32_t N = options.numindiv;
  Array1<int32_t>& cid = partition.ClusterID;
  Array1<int32_t>& indiv = moves.indiv;
  Array1<int32_t>& ndx = moves.ndx;
  Array1<int32_t>& mdx = moves.mdx;
  Array1<float>& sim = moves.sim;
  if (ndx.size() < N) ndx.resize(1, N);
  if (mdx.size() < N) mdx.resize(1, N);

  // Members of the cluster in increasing order of index. Listing them (rather than trusting the
  // count passed) keeps the lists inside their bounds whatever the caller believes the size is.
  int32_t n = 0;
  for (int32_t j = 1; j <= N; ++j) {
    if (cid(j) == cluster) ndx(++n) = j;
  }
  if (sim.size() < n) sim.resize(1, n);
  for (int32_t w = 1; w <= n; ++w) sim(w) = 0.0f;

  const int32_t seed = indiv(1);
  const int32_t mkl1 = layout.mkl1;
  const int32_t mkl2 = layout.mkl2;
  const int32_t numthdmk = layout.numthdmk;

  // Random start locus, then the slice visited cyclically from it.
  const double u_start = ran1();
  const int32_t o = std::min(static_cast<int32_t>(std::floor(u_start * numthdmk + 1.0)), numthdmk);
  int32_t l = mkl1 + o - 1;
  if (l > mkl2 || l < mkl1) l = mkl1;
  const int32_t visits = mkl2 - mkl1 + 1;
  for (int32_t v = 0; v < visits && n > 0; ++v, l = (l == mkl2 ? mkl1 : l + 1)) {
    if (genotypes.numallele(l) < 2) continue;
    const AllelePair s = seed_pair(seed, l);
    if (s.second <= 0) continue;
    float hi = 0.0f;
    float lo = 0.0f;
    bool scored = false;
    for (int32_t w = 1; w <= n; ++w) {
      const AllelePair b = member_pair(ndx(w), l);
      if (b.second < 1) continue;
      const float c = split_similarity(s.first, s.second, b.first, b.second);
      sim(w) += c;
      if (c > 0.0f) {
        if (!scored) {
          hi = lo = sim(w);
          scored = true;
        } else {
          hi = std::max(hi, sim(w));
          lo = std::min(lo, sim(w));
        }
      }
    }
    if (scored && hi - lo > 20.0f) break;
  }

  if (layout.numthreads > 1 && n > 0) par_allreduce_sum(std::span<float>(sim.data(), static_cast<size_t>(n)));

  // Members by decreasing similarity.
  std::vector<float> negated(static_cast<size_t>(n));
  for (int32_t w = 1; w <= n; ++w) negated[static_cast<size_t>(w - 1)] = -sim(w);
  if (n > 0) Indexx(n, negated, std::span<int32_t>(mdx.data(), static_cast<size_t>(n)));

  const double u_block = ran1();
  const int32_t A = std::min(n - 2, static_cast<int32_t>(std::floor(1.0 + (n - 2) * u_block)));
  for (int32_t j = 1; j <= A; ++j) indiv(moved + j) = ndx(mdx(j));
  if (A > 0) moved += A;
  for (int32_t j = 2; j <= moved; ++j) cid(indiv(j)) = cid(seed);
}

}  // namespace grelvantor
