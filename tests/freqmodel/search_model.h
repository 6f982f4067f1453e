// What the clustering search does around the count update, reduced to the test's needs: propose
// a move (fill indiv and id), reverse a rejected move by the path updatep reports, finish an
// accepted one, and fill the likelihood's trial-move cache with double log frequencies.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "freqmodel/freqmodel.h"
#include "genotype/genotype.h"

namespace grelvantor::freqtest {

struct Move {
  std::vector<int32_t> who;   // individuals
  std::vector<int32_t> from;  // cluster before
  std::vector<int32_t> to;    // cluster after
  int32_t blockmove = 0;
  double ratio = 0.7;
  bool preloaded = false;     // the first individual's codes were unpacked by the scorer
};

inline void load_move(const Move& m) {
  const auto n = static_cast<int32_t>(m.who.size());
  if (moves.id.extent1() < n) moves.id.resize(1, n, 1, 2);
  for (int32_t i = 1; i <= n; ++i) {
    moves.indiv(i) = m.who[static_cast<size_t>(i - 1)];
    moves.id(i, 1) = m.from[static_cast<size_t>(i - 1)];
    moves.id(i, 2) = m.to[static_cast<size_t>(i - 1)];
  }
  if (n > 1) moves.moveindgtypeq = 0;  // the search clears the flag before group moves
  if (m.preloaded && options.AllSNP == 1) {
    retrivesnp(m.who[0]);
    moves.moveindgtypeq = -1;
  }
}

inline std::vector<int32_t> members_of(int32_t k) {
  std::vector<int32_t> out;
  for (int32_t i = 1; i <= options.numindiv; ++i)
    if (partition.ClusterID(i) == k) out.push_back(i);
  return out;
}

inline std::vector<int32_t> pick(std::vector<int32_t> from, size_t count, std::mt19937& rng) {
  std::shuffle(from.begin(), from.end(), rng);
  from.resize(std::min(count, from.size()));
  return from;
}

inline int32_t other_cluster(int32_t k, int32_t K, std::mt19937& rng) {
  int32_t b;
  do b = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(K));
  while (b == k);
  return b;
}

// Proposes a move of the kind `kind` (0 single, 1 group of 2-63, 2 group of 64-127, 3 group of
// 128 or more, 4 mixed move among three clusters, 5 exchange), or a single move when the
// partition cannot hold that kind just now.
inline Move propose(int kind, int32_t K, std::mt19937& rng) {
  Move m;
  auto block = [&](int32_t lo, int32_t hi) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int32_t A = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(K));
      const auto in_a = members_of(A);
      if (static_cast<int32_t>(in_a.size()) < lo) continue;
      const int32_t top = std::min<int32_t>(hi, static_cast<int32_t>(in_a.size()));
      const int32_t g = lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(top - lo + 1));
      const int32_t B = other_cluster(A, K, rng);
      m.who = pick(in_a, static_cast<size_t>(g), rng);
      m.from.assign(m.who.size(), A);
      m.to.assign(m.who.size(), B);
      return true;
    }
    return false;
  };
  switch (kind) {
    case 1:
      if (block(2, 63)) m.blockmove = 1;
      break;
    case 2:
      if (block(64, 127)) m.blockmove = 1;
      break;
    case 3:
      if (block(128, 200)) m.blockmove = static_cast<int32_t>(rng() % 2);  // the update decides
      break;
    case 4:
      if (K >= 3) {
        int32_t c[3] = {1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(K)), 0, 0};
        c[1] = other_cluster(c[0], K, rng);
        do c[2] = other_cluster(c[0], K, rng);
        while (c[2] == c[1]);
        const int32_t count = 2 + static_cast<int32_t>(rng() % 40);
        for (int32_t t = 0; t < count; ++t) {
          const int32_t src = c[rng() % 3];
          const auto in_src = members_of(src);
          if (in_src.empty()) continue;
          const int32_t who = in_src[rng() % in_src.size()];
          if (std::find(m.who.begin(), m.who.end(), who) != m.who.end()) continue;
          int32_t dst;
          do dst = c[rng() % 3];
          while (dst == src);
          m.who.push_back(who);
          m.from.push_back(src);
          m.to.push_back(dst);
        }
        m.blockmove = static_cast<int32_t>(rng() % 2);
        if (m.who.size() < 2) m.who.clear(), m.from.clear(), m.to.clear();
      }
      break;
    case 5: {
      const int32_t A = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(K));
      const int32_t B = other_cluster(A, K, rng);
      const auto in_a = members_of(A), in_b = members_of(B);
      if (!in_a.empty() && !in_b.empty()) {
        m.who = {in_a[rng() % in_a.size()], in_b[rng() % in_b.size()]};
        m.from = {A, B};
        m.to = {B, A};
        m.blockmove = 0;
        m.preloaded = rng() % 3 == 0;
      }
      break;
    }
    default:
      break;
  }
  if (m.who.empty()) {
    int32_t A;
    do A = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(K));
    while (members_of(A).empty());
    const auto in_a = members_of(A);
    m.who = {in_a[rng() % in_a.size()]};
    m.from = {A};
    m.to = {other_cluster(A, K, rng)};
    m.blockmove = 1;
    const double ratios[] = {0.2, std::nextafter(0.5, 0.0), 0.5, 0.8};
    m.ratio = ratios[rng() % 4];
    m.preloaded = rng() % 2 == 0;
  }
  return m;
}

// Reverses the move just applied (direction 1) by the path reported in updateptype, restoring
// numgene3 from the copy saved before the call on the block path, as the search does.
inline void reverse_move(const Move& m, const Array2<int32_t>& saved_numgene3) {
  const auto n = static_cast<int32_t>(m.who.size());
  const int32_t A = m.from[0], B = m.to[0];
  const int64_t nA = genotypes.nallallele;
  switch (moves.updateptype) {
    case 0:
      if (m.blockmove == 1 && moves.k3n1na >= 0) {
        partition.clustersize(A) += n;
        partition.clustersize(B) -= n;
        for (int32_t e = 1; e <= moves.k3n1na; ++e) {
          clusters.allelecnt(moves.k3n1la(e), B) -= moves.k3n1ln(e);
          clusters.allelecnt(moves.k3n1la(e), A) += moves.k3n1ln(e);
        }
        clusters.numgene3 = saved_numgene3;
      } else if (m.blockmove == 1 && n <= 127 && [&] {
                   for (int32_t i = 1; i < n; ++i)
                     if (m.from[static_cast<size_t>(i)] != A || m.to[static_cast<size_t>(i)] != B) return false;
                   return true;
                 }()) {
        partition.clustersize(A) += n;
        partition.clustersize(B) -= n;
        for (int64_t a = 1; a <= nA; ++a) {
          int32_t moved = moves.indallele(a);
          if (n > 63) moved = moves.indallele(a) == -127 ? 0 : moved + 127;
          clusters.allelecnt(a, B) -= moved;
          clusters.allelecnt(a, A) += moved;
        }
        clusters.numgene3 = saved_numgene3;
      } else {
        updatep(n, 0, m.ratio, 2);
      }
      break;
    case 1:
      partition.clustersize(A) += 1;
      partition.clustersize(B) -= 1;
      break;
    case 2:
      partition.clustersize(A) += 1;
      partition.clustersize(B) -= 1;
      for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
        const int32_t c = moves.moveindgtype(l), j = l - layout.mkl1 + 1;
        for (int a = 1; a <= 2; ++a) {
          clusters.allelecnt(2 * j - 2 + a, B) -= upjdx(a, c);
          clusters.allelecnt(2 * j - 2 + a, A) += upjdx(a, c);
        }
      }
      break;
    case 3:
      for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
        const int32_t c = moves.moveindgtype(l), j = l - layout.mkl1 + 1;
        for (int a = 1; a <= 2; ++a) {
          clusters.allelecnt(2 * j - 2 + a, B) -= upjdx(a, c);
          clusters.allelecnt(2 * j - 2 + a, A) += upjdx(a, c);
        }
      }
      break;
  }
}

// Double-precision log frequencies of cluster k from counts col (positions 0..nA-1), as the
// likelihood leaves them in its cache: the same estimate as updatefre, in 64-bit reals.
inline void double_log_fre(const int32_t* col, int32_t k, double* out) {
  (void)k;
  for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    const int64_t i0 = genotypes.alleleloc(l - 1), m = genotypes.alleleloc(l) - i0;
    if (m == 1) {
      out[i0] = 0.0;
      continue;
    }
    double denom = 0.0;
    if (m == 2) {
      denom = col[i0] + static_cast<double>(clusters.allelefm(i0 + 1)) + col[i0 + 1] +
              static_cast<double>(clusters.allelefm(i0 + 2));
    } else {
      denom = 1.0;
      for (int64_t a = 0; a < m; ++a) denom += col[i0 + a];
    }
    for (int64_t a = 0; a < m; ++a)
      out[i0 + a] = std::log((col[i0 + a] + static_cast<double>(clusters.allelefm(i0 + a + 1))) / denom);
  }
}

// Fills the cache for the listed clusters (ascending), from the counts the records hold now.
inline void fill_cache(std::vector<int32_t> listed, int32_t logfreyes) {
  std::sort(listed.begin(), listed.end());
  const auto c = static_cast<int32_t>(listed.size());
  clusters.logfrenum = c;
  clusters.logfreyes = logfreyes;
  if (clusters.logfre.extent2() != c) clusters.logfre.resize(1, genotypes.nallallele, 1, c);
  for (int32_t s = 1; s <= c; ++s) {
    clusters.logfreid[static_cast<size_t>(s)] = listed[static_cast<size_t>(s - 1)];
    if (genotypes.nallallele > 0)
      double_log_fre(clusters.allelecnt.column(listed[static_cast<size_t>(s - 1)]), listed[static_cast<size_t>(s - 1)],
                     clusters.logfre.column(s));
  }
}

// Grows logn1 and logn4 by their formulas to cover index hi, as the likelihood does.
inline void grow_log_tables(int64_t hi) {
  auto grow = [hi](Array1<double>& t, auto formula) {
    const int64_t old = t.hi();
    if (hi <= old) return;
    t.grow(hi);
    for (int64_t i = old + 1; i <= hi; ++i) t(i) = formula(i);
  };
  grow(clusters.logn1, [](int64_t i) { return std::log(static_cast<double>(i) + 1.0); });
  grow(clusters.logn4, [](int64_t m) { return std::log(2.0 * static_cast<double>(m) + 1.0); });
}

// Entry of cluster k for allele position a in AlleleP, whatever the layout.
inline float allele_p(int32_t k, int64_t a) {
  return context.nprowcol >= 1 ? clusters.AlleleP(k, a) : clusters.AlleleP(a, k);
}

}  // namespace grelvantor::freqtest
