// The count update and the frequency restore together with the program's likelihood, as the
// search drives them: after each accepted move the log frequencies restored from what the
// likelihood's evaluation left (its double-precision cache, or its two-cluster table kernels with
// the counts in moveallele) equal a recomputation from the new counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "common/sample_info.h"
#include "freqmodel/fixture.h"
#include "freqmodel/freqmodel.h"
#include "freqmodel/search_model.h"
#include "likelihood/likelihood.h"

namespace grelvantor {
namespace {

void prepare_likelihood_inputs(const freqtest::Dataset& d) {
  options.Scaling = 0;
  inbreeding = InbreedingSummary{};
  int64_t missing = 0;
  for (int32_t i = 1; i <= d.n; ++i)
    for (int32_t l = 1; l <= d.loci; ++l)
      missing += d.snp ? d.snp_code(i, l) == 0 : d.alleles(i, l)[1] <= 0;
  inbreeding.anygtypemis = missing > 0 ? 1 : 0;
  inbreeding.missfre = static_cast<float>(static_cast<double>(missing) / (static_cast<double>(d.n) * d.loci));
  sample = SampleInfo{};
  sample.PopFlag.resize(1, d.n, 0);
  sample.source.resize(1, d.n, 0);
  sample.numpopflag1 = 0;
}

struct ProtocolCase {
  freqtest::Dataset data;
  int32_t K, nprowcol, empty;
  bool deferred_single_moves;  // single SNP moves may take the deferred path (ratio below 1/2)
};

void run_protocol(const std::vector<ProtocolCase>& cases) {
  uint32_t seed = 5;
  for (const ProtocolCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "snp " << c.data.snp << " K " << c.K << " layout " << c.nprowcol);
    options.FrePrior = 1;
    freqtest::install(c.data, 1, c.data.loci);
    freqtest::setup_run(c.K, c.nprowcol);
    prepare_likelihood_inputs(c.data);
    layout.thd0q = false;
    freqtest::random_partition(c.K, seed, c.empty);
    initialp(1);
    double logl = 0.0;
    ComputeLogL(logl);
    std::mt19937 rng(seed++);
    int restored = 0;
    for (int step = 0; step < 40; ++step) {
      // Moves never fill the empty cluster, so it stays in every evaluation beside the move's.
      freqtest::Move m;
      do m = freqtest::propose(static_cast<int>(rng() % 6), c.K, rng);
      while (std::find(m.to.begin(), m.to.end(), c.empty) != m.to.end());
      if (!c.deferred_single_moves) m.ratio = std::max(m.ratio, 0.5);
      SCOPED_TRACE(::testing::Message() << "step " << step << " size " << m.who.size());
      const auto n = static_cast<int32_t>(m.who.size());
      freqtest::load_move(m);
      const Array2<int32_t> saved_numgene3 = clusters.numgene3;
      const Array1<double> saved_logl = partition.clusterlogl;
      updatep(n, m.blockmove, m.ratio, 1);
      std::vector<int32_t> touched;
      for (int32_t i = 0; i < n; ++i)
        for (int32_t k : {m.from[static_cast<size_t>(i)], m.to[static_cast<size_t>(i)]})
          if (std::find(touched.begin(), touched.end(), k) == touched.end()) touched.push_back(k);
      for (int32_t k : touched) partition.clusterlogl(k) = 0.0;
      for (int32_t i = 0; i < n; ++i) partition.ClusterID(m.who[static_cast<size_t>(i)]) = m.to[static_cast<size_t>(i)];
      ComputeLogL(logl);
      if (touched.size() > 3 || rng() % 3 == 0) {  // rejected
        freqtest::reverse_move(m, saved_numgene3);
        for (int32_t i = 0; i < n; ++i)
          partition.ClusterID(m.who[static_cast<size_t>(i)]) = m.from[static_cast<size_t>(i)];
        partition.clusterlogl = saved_logl;
        if (touched.size() > 3) {  // keep AlleleP current for moves the search never makes
          for (int32_t k : touched) updatefre(k);
        }
        continue;
      }
      std::shuffle(touched.begin(), touched.end(), rng);
      // As the search keeps a move: a held-back single move goes into the counts first.
      if (moves.updateptype == 1) commit_deferred_move();
      updatefre2(static_cast<int32_t>(touched.size()), touched);
      for (int32_t k : touched) {
        std::vector<float> got;
        for (int64_t a = 1; a <= genotypes.nallallele; ++a) got.push_back(freqtest::allele_p(k, a));
        updatefre(k);
        for (int64_t a = 1; a <= genotypes.nallallele; ++a) {
          const float want = freqtest::allele_p(k, a);
          ASSERT_NEAR(got[static_cast<size_t>(a - 1)], want, 4e-7f + 3e-7f * std::fabs(want))
              << "cluster " << k << " allele " << a << " logfreyes " << clusters.logfreyes;
        }
      }
      ++restored;
    }
    EXPECT_GT(restored, 10);
  }
}

TEST(LikelihoodProtocol, RestoredFrequenciesFollowTheEvaluatedMove) {
  run_protocol({
      {freqtest::random_snp(300, 90, 0.05, 31), 3, 0, 0, true},
      {freqtest::random_snp(300, 90, 0.0, 32), 4, 1, 4, false},
      {freqtest::random_general(300, 40, 6, 33), 3, 0, 0, true},
      {freqtest::random_general(300, 40, 2, 34, 2), 4, 1, 4, true},
  });
}

// A deferred single SNP move (counts after the move not yet in allelecnt) evaluated together with
// an empty cluster: the likelihood's one-cluster-at-a-time evaluation reads the two clusters'
// trial counts, written out for it, so its value and its cache describe the new partition.
TEST(LikelihoodProtocol, DeferredSingleMoveBesideAnEmptyCluster) {
  run_protocol({{freqtest::random_snp(300, 90, 0.0, 32), 4, 1, 4, true}});
}

}  // namespace
}  // namespace grelvantor
