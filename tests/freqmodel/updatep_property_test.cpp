// Property tests of the count update and the frequency restore over random sequences of moves:
// after every move the counts equal a full recount of the new partition, a rejected move is
// reversed exactly by the path the update reports, the restored log frequencies of an accepted
// move equal a recomputation from the new counts, and nothing depends on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "common/parallel.h"
#include "freqmodel/fixture.h"
#include "freqmodel/freqmodel.h"
#include "freqmodel/search_model.h"
#include "run/setup.h"

namespace grelvantor {
namespace {

using freqtest::Counts;
using freqtest::Dataset;
using freqtest::Move;
using freqtest::propose;

void expect_same_counts(const Counts& got, const Counts& want, const char* what) {
  ASSERT_EQ(got.size, want.size) << what;
  ASSERT_EQ(got.allelecnt, want.allelecnt) << what;
  ASSERT_EQ(got.numgene3, want.numgene3) << what;
}

// Single-precision log frequency against its recomputation: both round the same exact value.
void expect_log_close(float restored, float recomputed) {
  const float tol = 4e-7f + 3e-7f * std::fabs(recomputed);
  ASSERT_NEAR(restored, recomputed, tol);
}

struct Scenario {
  Dataset data;
  int32_t K;
  int32_t nprowcol;
  bool try_table_recompute;  // equal prior and two alleles at every locus
};

// Which update paths the random moves went through: updateptype 0..3, then the single-individual
// list, the tally from base 0 and from base -127, and the general path of 128 or more.
std::array<int, 8> seen_paths{};

// Runs `count` random moves with checks; returns the final AlleleP for the thread comparison.
// With `run_setup` the program's own run-wide and per-run set-up derive the tables and allocate
// the arrays instead of the fixture.
std::vector<float> run_moves(const Scenario& sc, uint32_t seed, int count, bool run_setup = false) {
  options.FrePrior = 1;
  if (run_setup) {
    freqtest::install(sc.data, 1, sc.data.loci, false);
    options.skip = 2;
    options.outfile = "freqmodel_setup_test";
    layout.numlocithd = sc.data.loci;
    SetPara();
    context.numpop = sc.K;
    context.cnumpop = std::to_string(sc.K);
    context.nprowcol = sc.nprowcol;
    InitialVar(1);
    moves.id.resize(1, options.numindiv, 1, 2);
    moves.moveindgtypeq = 0;
  } else {
    freqtest::install(sc.data, 1, sc.data.loci);
    freqtest::setup_run(sc.K, sc.nprowcol);
  }
  freqtest::random_partition(sc.K, seed);
  initialp(1);
  std::mt19937 rng(seed * 7919u + 1u);
  const int64_t nA = genotypes.nallallele;

  for (int step = 0; step < count; ++step) {
    const Move m = propose(static_cast<int>(rng() % 6), sc.K, rng);
    SCOPED_TRACE(::testing::Message() << "step " << step << " size " << m.who.size() << " blockmove "
                                      << m.blockmove << " ratio " << m.ratio);
    const auto n = static_cast<int32_t>(m.who.size());
    freqtest::load_move(m);
    const Counts before = freqtest::held_counts();
    const Array2<int32_t> saved_numgene3 = clusters.numgene3;
    const Array1<int32_t> saved_id = partition.ClusterID;

    updatep(n, m.blockmove, m.ratio, 1);
    const int32_t path = moves.updateptype;
    ++seen_paths[static_cast<size_t>(path)];
    if (moves.k3n1na >= 0) ++seen_paths[4];
    if (path == 0 && m.blockmove == 1 && n >= 2 && n <= 63 && moves.k3n1na < 0) ++seen_paths[5];
    if (path == 0 && m.blockmove == 1 && n >= 64 && n <= 127) ++seen_paths[6];
    if (n >= 128) ++seen_paths[7];
    for (int32_t i = 0; i < n; ++i) partition.ClusterID(m.who[static_cast<size_t>(i)]) = m.to[static_cast<size_t>(i)];
    const bool deferred = path == 1;
    expect_same_counts(freqtest::held_counts(deferred ? m.from[0] : 0, deferred ? m.to[0] : 0),
                       freqtest::recount(sc.data, partition.ClusterID, sc.K), "after the update");
    if (::testing::Test::HasFatalFailure()) return {};

    if (rng() % 2 == 0) {
      freqtest::reverse_move(m, saved_numgene3);
      partition.ClusterID = saved_id;
      expect_same_counts(freqtest::held_counts(), before, "after the reversal");
      if (::testing::Test::HasFatalFailure()) return {};
      continue;
    }

    // Accepted: the clusters the move changed, and the restore of their log frequencies.
    std::vector<int32_t> touched;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t k : {m.from[static_cast<size_t>(i)], m.to[static_cast<size_t>(i)]})
        if (std::find(touched.begin(), touched.end(), k) == touched.end()) touched.push_back(k);
    std::shuffle(touched.begin(), touched.end(), rng);
    const bool table = sc.try_table_recompute && touched.size() == 2 && rng() % 2 == 0;
    std::vector<int32_t> cached = touched;
    int32_t bystander = 0;
    if (!table && touched.size() == 2 && sc.K >= 3 && rng() % 3 == 0) {
      for (int32_t k = 1; k <= sc.K && bystander == 0; ++k)
        if (std::find(touched.begin(), touched.end(), k) == touched.end()) bystander = k;
      cached.push_back(bystander);
    }
    std::vector<float> bystander_before;
    if (bystander > 0)
      for (int64_t a = 1; a <= nA; ++a) bystander_before.push_back(freqtest::allele_p(bystander, a));

    if (table) {
      // The two-cluster table kernels: no valid cache; the restore reads the counts.
      const int32_t lo = std::min(touched[0], touched[1]), hi = std::max(touched[0], touched[1]);
      freqtest::grow_log_tables(4 * options.numindiv + 4);
      clusters.logfrenum = 2;
      clusters.logfreid[1] = lo;
      clusters.logfreid[2] = hi;
      clusters.logfreyes = 0;
      clusters.logfre.fill(std::numeric_limits<double>::quiet_NaN());
    }
    if (deferred) commit_deferred_move();
    if (!table) freqtest::fill_cache(cached, 1);
    updatefre2(static_cast<int32_t>(touched.size()), touched);

    for (int32_t k : touched) {
      std::vector<float> restored;
      for (int64_t a = 1; a <= nA; ++a) restored.push_back(freqtest::allele_p(k, a));
      updatefre(k);
      for (int64_t a = 1; a <= nA; ++a) {
        expect_log_close(restored[static_cast<size_t>(a - 1)], freqtest::allele_p(k, a));
        if (::testing::Test::HasFatalFailure()) return {};
      }
    }
    for (int64_t a = 1; a <= static_cast<int64_t>(bystander_before.size()); ++a)
      EXPECT_EQ(freqtest::allele_p(bystander, a), bystander_before[static_cast<size_t>(a - 1)]);
  }
  // A last full recount by initialp agrees with the counts carried through all the moves.
  const Counts carried = freqtest::held_counts();
  initialp(0);
  expect_same_counts(freqtest::held_counts(), carried, "against initialp");
  return clusters.AlleleP.vec();
}

std::vector<Scenario> scenarios() {
  return {
      {freqtest::random_snp(420, 150, 0.08, 101), 3, 0, true},
      {freqtest::random_snp(420, 150, 0.0, 102), 4, 1, true},
      {freqtest::random_general(420, 60, 9, 103), 3, 0, false},
      {freqtest::random_general(420, 60, 9, 104), 4, 1, false},
      {freqtest::random_general(420, 50, 2, 105, 2), 3, 0, true},
      {freqtest::random_general(420, 50, 2, 106, 2), 3, 1, true},
  };
}

TEST(UpdatepProperty, RandomMovesKeepCountsReversalsAndFrequenciesExact) {
  uint32_t seed = 1;
  for (const Scenario& sc : scenarios()) {
    SCOPED_TRACE(::testing::Message() << "snp " << sc.data.snp << " K " << sc.K << " layout " << sc.nprowcol);
    run_moves(sc, seed++, 70);
    if (HasFatalFailure()) return;
  }
  for (size_t p = 0; p < seen_paths.size(); ++p) EXPECT_GT(seen_paths[p], 0) << "path " << p << " never taken";
}

// The same properties when the program's run-wide and per-run set-up build the tables and arrays.
TEST(UpdatepProperty, WithTheProgramsRunSetUp) {
  uint32_t seed = 70;
  const std::vector<Scenario> all = scenarios();
  for (const Scenario& sc : {all[0], all[3], all[4]}) {
    SCOPED_TRACE(::testing::Message() << "snp " << sc.data.snp << " K " << sc.K << " layout " << sc.nprowcol);
    run_moves(sc, seed++, 25, true);
    if (HasFatalFailure()) return;
  }
}

// The same sequence of moves on 1, 2 and 4 threads leaves identical counts and log frequencies.
TEST(UpdatepProperty, ThreadCountDoesNotChangeResults) {
  uint32_t seed = 40;
  const std::vector<Scenario> all = scenarios();
  for (const Scenario& sc : {all[0], all[1], all[2], all[5]}) {
    std::vector<float> reference;
    std::vector<int32_t> reference_counts;
    for (int threads : {1, 2, 4}) {
      par_set_threads(threads);
      layout.ompthd = threads;
      const std::vector<float> logs = run_moves(sc, seed, 12);
      if (HasFatalFailure()) break;
      if (threads == 1) {
        reference = logs;
        reference_counts = clusters.allelecnt.vec();
      } else {
        EXPECT_EQ(logs, reference) << "threads " << threads;
        EXPECT_EQ(clusters.allelecnt.vec(), reference_counts) << "threads " << threads;
      }
    }
    par_set_threads(1);
    layout.ompthd = 1;
    ++seed;
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace grelvantor
