// Restore of the log frequencies of the clusters of an accepted move: copied from the likelihood's
// double-precision trial-move cache when it holds them, or, when the likelihood used its log-table
// kernels for exactly two clusters under the equal prior, recomputed from the counts through the
// log tables, ln((c + 1/2)/(N + 1)) = ln(2c + 1) - ln(2(N + 1)). No logarithm is called.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/genotype_store.h"
#include "common/run_options.h"
#include "freqmodel/freqmodel.h"
#include "freqmodel/freqmodel_internal.h"

namespace grelvantor {
namespace {

// Extends a log table, keeping its entries, so that it covers index hi (by its own formula). The
// likelihood grows the tables before it evaluates a move; this keeps the restore in bounds even if
// a table falls short.
template <typename Formula>
void cover(Array1<double>& table, int64_t hi, const Formula& formula) {
  const int64_t old_hi = table.allocated() ? table.hi() : -1;
  if (hi <= old_hi) return;
  if (!table.allocated()) table.resize(0, -1);
  table.grow(hi);
  for (int64_t i = old_hi + 1; i <= hi; ++i) table(i) = formula(i);
}

// Copies cache slot `slot` (1-based) into the log frequencies of cluster k, alleles a0..a1
// (0-based offsets).
void copy_slot(int32_t slot, int32_t k, int64_t a0, int64_t a1) {
  const double* src = clusters.logfre.column(slot);
  const freqmodel::AllelePColumn col = freqmodel::allelep_column(k);
  if (col.stride == 1) {
    for (int64_t a = a0; a <= a1; ++a) col.base[a] = static_cast<float>(src[a]);
  } else {
    for (int64_t a = a0; a <= a1; ++a) col.base[a * col.stride] = static_cast<float>(src[a]);
  }
}

void copy_matched(int32_t n, const int32_t* kdx, const int32_t* slot) {
  const int64_t na = genotypes.alleleloc(layout.mkl2);
  if (na <= 0) return;
  const int32_t threads = layout.ompthd;
  if (n != 2 || threads <= 1) {
    for (int32_t j = 0; j < n; ++j) copy_slot(slot[j], kdx[j], 0, na - 1);
    return;
  }
  const bool cluster_fastest = context.nprowcol >= 1;
  if (!cluster_fastest && threads == 2 && na >= 2) {
    // One whole column per thread.
    par_team_run(2, [&](int t, int) { copy_slot(slot[t], kdx[t], 0, na - 1); });
    return;
  }
  const bool split = cluster_fastest ? na > threads : (threads > 2 && na >= threads);
  freqmodel::split_by_thread(na, threads, split, [&](int64_t a0, int64_t a1) {
    copy_slot(slot[0], kdx[0], a0, a1);
    copy_slot(slot[1], kdx[1], a0, a1);
  });
}

// Two-cluster recompute through the log tables: clusters k2[0] < k2[1]; pair (2m-1, 2m) per locus.
void recompute_pair(const int32_t k2[2]) {
  const int64_t na = genotypes.nallallele;
  if (na <= 0) return;
  const bool snp = options.AllSNP == 1;
  const double ln2 = std::numbers::ln2;
  // Highest table index any pair can need: a cluster's copies at a locus are at most twice its
  // size.
  int64_t most = 0;
  for (int i = 0; i < 2; ++i) most = std::max<int64_t>(most, 2 * int64_t{partition.clustersize(k2[i])});
  if (snp)
    cover(clusters.logn4, most, [](int64_t m) { return std::log(static_cast<double>(2 * m + 1)); });
  else
    cover(clusters.logn1, 2 * most, [](int64_t i) { return std::log(static_cast<double>(i + 1)); });
  const double* logn1 = clusters.logn1.data();  // lower bound 0
  const double* logn4 = clusters.logn4.data();

  // Both clusters in one pass of the threads over the loci.
  const int32_t threads = layout.ompthd;
  const int64_t npairs = na / 2;
  freqmodel::split_by_thread(npairs, threads, threads > 1, [&](int64_t m0, int64_t m1) {
    for (int i = 0; i < 2; ++i) {
      const int32_t* cnt = clusters.allelecnt.column(k2[i]);
      const freqmodel::AllelePColumn col = freqmodel::allelep_column(k2[i]);
      const int64_t stride = col.stride;
      float* out = col.base;
      for (int64_t m = m0; m <= m1; ++m) {
        const int32_t c1 = cnt[2 * m], c2 = cnt[2 * m + 1];
        const int32_t total = c1 + c2;
        double v1, v2;
        if (snp) {
          const double denom = logn4[total / 2] + ln2;
          v1 = logn4[c1] - denom;
          v2 = logn4[c2] - denom;
        } else {
          const double denom = logn1[total] + ln2;
          v1 = logn1[2 * c1] - denom;
          v2 = logn1[2 * c2] - denom;
        }
        out[2 * m * stride] = static_cast<float>(v1);
        out[(2 * m + 1) * stride] = static_cast<float>(v2);
      }
    }
  });
}

// The likelihood evaluates the clusters of the move together with every empty cluster, and with
// four or more clusters it leaves the cache of an earlier evaluation in place. True when that is
// the case for this move: the cache cannot hold this move's frequencies.
bool cache_left_from_earlier(int32_t n, std::span<const int32_t> KDX) {
  int64_t evaluated = n;
  for (int32_t k = 1; k <= context.numpop; ++k) {
    if (partition.clustersize(k) != 0) continue;
    if (std::find(KDX.begin(), KDX.begin() + n, k) == KDX.begin() + n) ++evaluated;
  }
  return evaluated >= 4;
}

// Recomputes the listed clusters from their counts after the move, with logarithms.
void recompute_from_counts(int32_t n, std::span<const int32_t> KDX) {
  for (int32_t j = 0; j < n; ++j) {
    const int32_t k = KDX[static_cast<size_t>(j)];
    freqmodel::log_frequencies(k, clusters.allelecnt.column(k));
  }
}

}  // namespace

// Reads logfre, logfreid, logfrenum, logfreyes, allelecnt, logn1/logn4, the allele tables,
// AllSNP, nprowcol; writes the AlleleP entries of the listed clusters (and grows logn1 or logn4
// when they fall short of the counts). Called on every process by the search after an accepted
// move, once the move is in allelecnt (a held-back single SNP move is committed first), from
// serial code; copies and recompute run on ompthd threads; no collectives. Reads clustersize and
// numpop to tell whether the last evaluation could fill the cache.
void updatefre2(int32_t n, std::span<const int32_t> KDX) {
  const int32_t cached = clusters.logfrenum;
  const auto& id = clusters.logfreid;  // id[1..cached]
  n = std::min<int32_t>(n, static_cast<int32_t>(KDX.size()));
  if (n <= 0) return;

  // A cache left from an earlier evaluation would silently restore stale frequencies: the listed
  // clusters are computed from their counts instead.
  if (cache_left_from_earlier(n, KDX)) {
    recompute_from_counts(n, KDX);
    return;
  }

  int32_t slot[3] = {0, 0, 0};
  bool matched = false;
  if (n == cached && n <= 3) {
    bool direct = true, reversed = true;
    for (int32_t j = 0; j < n; ++j) {
      direct = direct && KDX[static_cast<size_t>(j)] == id[static_cast<size_t>(j) + 1];
      reversed = reversed && KDX[static_cast<size_t>(n - 1 - j)] == id[static_cast<size_t>(j) + 1];
    }
    if (direct || reversed) {
      matched = true;
      for (int32_t j = 0; j < n; ++j) slot[j] = direct ? j + 1 : n - j;
    }
  }

  if (matched && clusters.logfreyes != 0) {
    copy_matched(n, KDX.data(), slot);
  } else if (matched && n == 2) {
    const int32_t k2[2] = {std::min(KDX[0], KDX[1]), std::max(KDX[0], KDX[1])};
    recompute_pair(k2);
  } else if (clusters.logfreyes == 0) {
    // The cache holds nothing valid for these clusters: copying its slots would restore values of
    // some earlier evaluation.
    recompute_from_counts(n, KDX);
  } else {
    const int64_t na = genotypes.alleleloc(layout.mkl2);
    for (int32_t k = 0; k < n; ++k) {
      for (int32_t s = 1; s <= cached && s <= 3; ++s) {
        if (id[static_cast<size_t>(s)] != KDX[static_cast<size_t>(k)]) continue;
        if (na > 0) copy_slot(s, KDX[static_cast<size_t>(k)], 0, na - 1);
        break;
      }
    }
  }
}

}  // namespace grelvantor
