// The cluster model on each process's slice of loci gives, locus for locus, what one process
// holding every locus gives, for the same partition and the same moves; cluster sizes agree on
// every process.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/parallel.h"
#include "freqmodel/fixture.h"
#include "freqmodel/freqmodel.h"
#include "freqmodel/search_model.h"

namespace grelvantor {
namespace {

struct Outcome {
  std::vector<int32_t> counts;  // [(k-1)*nA + a-1] of the slice's allele positions
  std::vector<float> logs;      // same order
  std::vector<int32_t> sizes;
};

// The search's sequence: start counts and log frequencies, then moves, some reversed, each
// accepted one restored from a cache filled from the new counts.
Outcome run_sequence(const freqtest::Dataset& d, int32_t mkl1, int32_t mkl2, int32_t K, uint32_t seed) {
  options.FrePrior = 1;
  freqtest::install(d, mkl1, mkl2);
  freqtest::setup_run(K, 0);
  freqtest::random_partition(K, seed);
  initialp(1);
  std::mt19937 rng(seed);
  const int64_t nA = genotypes.nallallele;
  for (int step = 0; step < 40; ++step) {
    const freqtest::Move m = freqtest::propose(static_cast<int>(rng() % 6), K, rng);
    const auto n = static_cast<int32_t>(m.who.size());
    freqtest::load_move(m);
    const Array2<int32_t> saved_numgene3 = clusters.numgene3;
    updatep(n, m.blockmove, m.ratio, 1);
    if (rng() % 3 == 0) {
      freqtest::reverse_move(m, saved_numgene3);
      continue;
    }
    for (int32_t i = 0; i < n; ++i) partition.ClusterID(m.who[static_cast<size_t>(i)]) = m.to[static_cast<size_t>(i)];
    if (moves.updateptype == 1) {
      const int32_t lo = std::min(m.from[0], m.to[0]), hi = std::max(m.from[0], m.to[0]);
      for (int64_t a = 1; a <= nA; ++a) {
        clusters.allelecnt(a, lo) = moves.moveallele(a, 1);
        clusters.allelecnt(a, hi) = moves.moveallele(a, 2);
      }
    }
    std::vector<int32_t> touched;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t k : {m.from[static_cast<size_t>(i)], m.to[static_cast<size_t>(i)]})
        if (std::find(touched.begin(), touched.end(), k) == touched.end()) touched.push_back(k);
    freqtest::fill_cache(touched, 1);
    updatefre2(static_cast<int32_t>(touched.size()), touched);
  }
  Outcome out;
  out.sizes = partition.clustersize.vec();
  for (int32_t k = 1; k <= K; ++k)
    for (int64_t a = 1; a <= nA; ++a) {
      out.counts.push_back(clusters.allelecnt(a, k));
      out.logs.push_back(freqtest::allele_p(k, a));
    }
  return out;
}

TEST(FreqmodelSlices, EachSliceMatchesTheWholeData) {
  const int rank = par_rank(), size = par_size();
  for (bool snp : {true, false}) {
    SCOPED_TRACE(snp ? "SNP data" : "general data");
    const int32_t loci = 53, K = 4;
    const freqtest::Dataset d = snp ? freqtest::random_snp(300, loci, 0.1, 12) : freqtest::random_general(300, loci, 8, 13);
    const Outcome whole = run_sequence(d, 1, loci, K, 99);
    const int64_t whole_na = static_cast<int64_t>(whole.counts.size()) / K;
    std::vector<int32_t> whole_loc(static_cast<size_t>(loci) + 1, 0);
    for (int32_t l = 1; l <= loci; ++l) whole_loc[static_cast<size_t>(l)] = genotypes.alleleloc(l);

    // Uneven contiguous slices, as the locus split gives them.
    const int32_t share = loci / size;
    const int32_t mkl1 = 1 + rank * share;
    const int32_t mkl2 = rank == size - 1 ? loci : mkl1 + share - 1;
    const Outcome part = run_sequence(d, mkl1, mkl2, K, 99);
    const int64_t offset = whole_loc[static_cast<size_t>(mkl1 - 1)];
    const int64_t na = genotypes.nallallele;
    for (int32_t k = 1; k <= K; ++k)
      for (int64_t a = 1; a <= na; ++a) {
        const size_t mine = static_cast<size_t>((k - 1) * na + a - 1);
        const size_t theirs = static_cast<size_t>((k - 1) * whole_na + offset + a - 1);
        ASSERT_EQ(part.counts[mine], whole.counts[theirs]) << "cluster " << k << " allele " << a;
        ASSERT_EQ(part.logs[mine], whole.logs[theirs]) << "cluster " << k << " allele " << a;
      }
    EXPECT_EQ(part.sizes, whole.sizes);
    for (int32_t s : part.sizes) {
      EXPECT_EQ(par_max(s), s);
      EXPECT_EQ(par_min(s), s);
    }
  }
}

}  // namespace
}  // namespace grelvantor
