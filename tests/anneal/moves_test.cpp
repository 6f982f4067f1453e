// The move step of the annealing search, driven move by move on small SNP, mixed and
// multi-allelic samples: a move that is not kept leaves the partition, the sizes, the counts, the
// gene counts and the likelihood cache bit for bit as they were; a kept move leaves counts that
// agree with a recount of the new partition and a current log likelihood equal to a full
// evaluation.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "anneal/search_fixture.h"
#include "anneal/anneal_internal.h"
#include "freqmodel/freqmodel.h"
#include "likelihood/likelihood.h"

namespace grelvantor {
namespace {

using testing::DataKind;

std::vector<double> cache() {
  std::vector<double> v;
  for (int32_t k = 1; k <= context.numpop; ++k) v.push_back(partition.clusterlogl(k));
  return v;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct MoveTally {
  std::array<int32_t, 4> outcomes{};
  std::array<int32_t, 6> accepted_types{};
  std::array<int32_t, 6> rejected_types{};
};

// Runs `moves` move steps of temperature step `step` and checks every one.
// low_rate: every move sees an acceptance rate of 0 after the first 99 moves of the step, which
// opens the pair search to the single moves.
void run_and_check(const testing::Fixture& f, SearchState& st, const Schedule& sch, int32_t step,
                   int32_t count, MoveTally& tally, bool low_rate = false) {
  st.step = step;
  search_begin_step(st, sch);
  if (low_rate) st.imove = 100;
  for (int32_t m = 0; m < count; ++m) {
    if (low_rate) st.NSUCC[1] = 0;
    const std::vector<int32_t> ids = testing::cluster_ids();
    const testing::Counts before = testing::held_counts();
    const std::vector<double> cache_before = cache();
    st.rate = static_cast<double>(st.NSUCC[1]) / st.imove;
    ++st.iterate;
    const MoveOutcome outcome = move_step(st, sch);
    tally.outcomes[static_cast<size_t>(outcome)] += 1;
    if (outcome == MoveOutcome::Accepted) {
      tally.accepted_types[static_cast<size_t>(st.move.type)] += 1;
      const testing::Counts after = testing::held_counts();
      const testing::Counts truth = testing::recount(f);
      ASSERT_EQ(after.sizes, truth.sizes) << "move " << m;
      ASSERT_EQ(after.allelecnt, truth.allelecnt) << "move " << m << " type " << st.move.type;
      ASSERT_EQ(after.numgene3, truth.numgene3) << "move " << m;
      // The current log likelihood equals a full evaluation of the new partition, and the
      // cache the search goes on with equals the fresh values.
      const std::vector<double> kept = cache();
      for (int32_t k = 1; k <= context.numpop; ++k) partition.clusterlogl(k) = 0.0;
      moves.updateptype = 0;
      moves.k3n1na = -1;
      moves.idplus = 0;
      double full = 0.0;
      ComputeLogL(full);
      ASSERT_NEAR(full, st.LOGPRB[1], 1e-7 * std::abs(full)) << "move " << m << " type " << st.move.type;
      for (int32_t k = 1; k <= context.numpop; ++k) {
        ASSERT_NEAR(partition.clusterlogl(k), kept[static_cast<size_t>(k - 1)], 1e-7 * std::abs(full))
            << "move " << m << " cluster " << k;
        partition.clusterlogl(k) = kept[static_cast<size_t>(k - 1)];
      }
    } else {
      if (outcome == MoveOutcome::Rejected) tally.rejected_types[static_cast<size_t>(st.move.type)] += 1;
      ASSERT_EQ(testing::cluster_ids(), ids) << "move " << m << " type " << st.move.type;
      const testing::Counts after = testing::held_counts();
      ASSERT_EQ(after.sizes, before.sizes) << "move " << m;
      ASSERT_EQ(after.allelecnt, before.allelecnt) << "move " << m << " type " << st.move.type;
      ASSERT_EQ(after.numgene3, before.numgene3) << "move " << m;
      ASSERT_TRUE(same_bits(cache(), cache_before)) << "move " << m;
    }
    ++st.imove;
  }
}

// Moves individuals between clusters outside the search and brings the model and the search's
// view of the cluster sizes up to date, as a fresh start would.
void reshape(SearchState& st, int32_t from, int32_t to, int32_t how_many) {
  for (int32_t i = 1; i <= options.numindiv && how_many > 0; ++i) {
    if (partition.ClusterID(i) == from) {
      partition.ClusterID(i) = to;
      --how_many;
    }
  }
  initialp(1);
  for (int32_t k = 1; k <= context.numpop; ++k) partition.clusterlogl(k) = 0.0;
  moves.updateptype = 0;
  moves.k3n1na = -1;
  moves.idplus = 0;
  ComputeLogL(st.LOGPRB[1]);
  ComputeFST(0, std::span<float>(partition.Fis.data(), static_cast<size_t>(context.numpop)),
             std::span<float>(partition.Fst.data(), static_cast<size_t>(context.numpop)));
  recount_cluster_extremes(st);
}

class MoveStep : public ::testing::TestWithParam<DataKind> {};

TEST_P(MoveStep, UndoRestoresEverythingAndKeptMovesAgreeWithARecount) {
  testing::FixtureOptions o;
  o.kind = GetParam();
  o.N = 48;
  o.K = 4;
  o.NumLoci = 70;
  o.missing = 0.05;
  o.half_missing = 0.05;
  o.separated = true;
  testing::SearchFixture fx(o);
  SearchState st;
  Schedule sch;
  search_set_up(st, sch);
  search_start(st, sch);
  MoveTally tally;
  ::testing::internal::CaptureStdout();
  // Hot and cold moves, both acceptance paths and every kind of proposal that the sizes allow.
  for (const double temperature : {50.0, 0.5}) {
    for (int32_t step = 1; step <= 4; ++step) {
      st.temperature = temperature;
      run_and_check(fx.data, st, sch, step, 250, tally);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // Low acceptance rates open the pair search to the single moves.
  run_and_check(fx.data, st, sch, 2, 1500, tally, true);
  if (::testing::Test::HasFatalFailure()) return;
  // Imbalance moves come at every 1000th move from step 3 on, when the sizes differ enough.
  reshape(st, 2, 1, 1000);
  reshape(st, 1, 2, 6);
  for (int32_t round = 0; round < 40; ++round) {
    st.iterate = 999;
    run_and_check(fx.data, st, sch, 3, 1, tally);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // An empty cluster is repaired by the very next move.
  reshape(st, 4, 3, 1000);
  for (int32_t round = 0; round < 20 && partition.clustersize(annealvar.mimaloc[1]) == 0; ++round) {
    run_and_check(fx.data, st, sch, 2, 1, tally);
    EXPECT_EQ(st.move.type, 1);
    if (::testing::Test::HasFatalFailure()) return;
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_GT(tally.outcomes[static_cast<size_t>(MoveOutcome::Accepted)], 20);
  EXPECT_GT(tally.outcomes[static_cast<size_t>(MoveOutcome::Rejected)], 20);
  EXPECT_GT(tally.accepted_types[3] + tally.rejected_types[3], 0);
  EXPECT_GT(tally.accepted_types[4] + tally.rejected_types[4], 0);
  EXPECT_GT(tally.accepted_types[2] + tally.rejected_types[2], 0);
  EXPECT_GT(tally.accepted_types[1] + tally.rejected_types[1], 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MoveStep,
                         ::testing::Values(DataKind::Snp, DataKind::Mixed, DataKind::MultiAllelic),
                         [](const auto& info) {
                           switch (info.param) {
                             case DataKind::Snp: return std::string("Snp");
                             case DataKind::Mixed: return std::string("Mixed");
                             default: return std::string("MultiAllelic");
                           }
                         });

}  // namespace
}  // namespace grelvantor
namespace grelvantor {
namespace {

// The loop of the search with its rules, move by move over a whole search: the current log
// likelihood always equals a full evaluation, and the best partition held by process 0 is the
// partition of the last new best, whose full evaluation is the best log likelihood.
TEST(MoveStepLoop, CurrentAndBestLikelihoodsStayTrueOverAWholeSearch) {
  testing::FixtureOptions o;
  o.kind = DataKind::Snp;
  o.N = 40;
  o.K = 2;
  o.NumLoci = 60;
  o.missing = 0.02;
  o.separated = true;
  testing::SearchFixture fx(o);
  SearchState st;
  Schedule sch;
  ::testing::internal::CaptureStdout();
  search_set_up(st, sch);
  search_start(st, sch);
  std::vector<int32_t> best_ids = testing::cluster_ids();
  st.step = 1;
  for (RuleOutcome step_outcome = RuleOutcome::NextMove; step_outcome == RuleOutcome::NextMove;) {
    search_begin_step(st, sch);
    RuleOutcome out = RuleOutcome::NextMove;
    while (out == RuleOutcome::NextMove) {
      st.rate = static_cast<double>(st.NSUCC[1]) / st.imove;
      ++st.iterate;
      const int64_t bests = st.NSUCC[4];
      const MoveOutcome m = move_step(st, sch);
      if (st.NSUCC[4] != bests) best_ids = testing::cluster_ids();
      const std::vector<double> kept = cache();
      for (int32_t k = 1; k <= context.numpop; ++k) partition.clusterlogl(k) = 0.0;
      const int32_t path = moves.updateptype;
      moves.updateptype = 0;
      moves.k3n1na = -1;
      moves.idplus = 0;
      double full = 0.0;
      ComputeLogL(full);
      ASSERT_NEAR(full, st.LOGPRB[1], 1e-7 * std::abs(full))
          << "iterate " << st.iterate << " type " << st.move.type << " path " << path;
      for (int32_t k = 1; k <= context.numpop; ++k) partition.clusterlogl(k) = kept[static_cast<size_t>(k - 1)];
      out = (m == MoveOutcome::Abandoned) ? rules_after_abandoned_move(st, sch) : rules_after_move(st, sch);
    }
    step_outcome = (out == RuleOutcome::Stop) ? out : step_end(st, sch);
  }
  std::vector<int32_t> stored;
  for (int32_t i = 1; i <= o.N; ++i) stored.push_back(bestpartition.clusteridbest1(i) + 128);
  EXPECT_EQ(stored, best_ids);
  for (int32_t i = 1; i <= o.N; ++i) partition.ClusterID(i) = best_ids[static_cast<size_t>(i - 1)];
  initialp(2);
  ::testing::internal::GetCapturedStdout();
  for (int32_t k = 1; k <= context.numpop; ++k) partition.clusterlogl(k) = 0.0;
  double full = 0.0;
  ComputeLogL(full);
  EXPECT_NEAR(full, st.bestlogl, 1e-7 * std::abs(full));
}

}  // namespace
}  // namespace grelvantor

namespace grelvantor {
namespace {

// Exchanges of two and three individuals proposed by hand and evaluated by the move step: kept or
// undone, the counts agree with the partition, and an undone exchange leaves everything as before.
TEST(MoveStepExchanges, CyclesAndPairsAreKeptOrUndoneExactly) {
  for (const DataKind kind : {DataKind::Snp, DataKind::MultiAllelic}) {
    testing::FixtureOptions o;
    o.kind = kind;
    o.N = 36;
    o.K = 3;
    o.NumLoci = 50;
    o.missing = 0.05;
    o.half_missing = 0.05;
    o.separated = true;
    testing::SearchFixture fx(o);
    SearchState st;
    Schedule sch;
    ::testing::internal::CaptureStdout();
    search_set_up(st, sch);
    search_start(st, sch);
    st.step = 2;
    search_begin_step(st, sch);
    std::mt19937 pick(5);
    std::array<int32_t, 4> seen{};
    for (int32_t m = 0; m < 400; ++m) {
      // Three individuals of three different clusters, or two of two.
      const bool cycle = m % 2 == 0;
      std::array<int32_t, 3> who{};
      for (int32_t c = 1; c <= (cycle ? 3 : 2); ++c) {
        std::vector<int32_t> members;
        for (int32_t i = 1; i <= o.N; ++i) {
          if (partition.ClusterID(i) == c) members.push_back(i);
        }
        if (members.empty()) break;
        who[static_cast<size_t>(c - 1)] = members[pick() % members.size()];
      }
      if (who[0] == 0 || who[1] == 0 || (cycle && who[2] == 0)) continue;
      st.temperature = (m % 4 < 2) ? 0.0 : 30.0;
      const std::vector<int32_t> ids = testing::cluster_ids();
      const testing::Counts before = testing::held_counts();
      const std::vector<double> cache_before = cache();
      const int32_t f = partition.ClusterID(who[0]);
      const int32_t g = partition.ClusterID(who[1]);
      for (int32_t k = 0; k < (cycle ? 3 : 2); ++k) moves.indiv(k + 1) = who[static_cast<size_t>(k)];
      if (cycle) {
        const int32_t c = partition.ClusterID(who[2]);
        partition.ClusterID(who[0]) = g;
        partition.ClusterID(who[1]) = c;
        partition.ClusterID(who[2]) = f;
        st.IDX[1] = g;
        st.IDX[2] = c;
        st.move.n = 3;
        st.move.type = 5;
      } else {
        partition.ClusterID(who[0]) = g;
        partition.ClusterID(who[1]) = f;
        st.IDX[1] = f;
        st.IDX[2] = g;
        st.move.n = 2;
        st.move.type = 4;
      }
      moves.moveindgtypeq = 0;
      st.rate = static_cast<double>(st.NSUCC[1]) / st.imove;
      ++st.iterate;
      const MoveOutcome outcome = evaluate_move(st, f);
      seen[static_cast<size_t>(outcome)] += 1;
      if (outcome == MoveOutcome::Accepted) {
        const testing::Counts truth = testing::recount(fx.data);
        const testing::Counts after = testing::held_counts();
        ASSERT_EQ(after.sizes, truth.sizes);
        ASSERT_EQ(after.allelecnt, truth.allelecnt) << "type " << st.move.type;
        ASSERT_EQ(after.numgene3, truth.numgene3);
      } else {
        ASSERT_EQ(outcome, MoveOutcome::Rejected);
        ASSERT_EQ(testing::cluster_ids(), ids) << "type " << st.move.type;
        const testing::Counts after = testing::held_counts();
        ASSERT_EQ(after.sizes, before.sizes);
        ASSERT_EQ(after.allelecnt, before.allelecnt) << "type " << st.move.type;
        ASSERT_EQ(after.numgene3, before.numgene3);
        ASSERT_TRUE(same_bits(cache(), cache_before));
      }
      ++st.imove;
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_GT(seen[static_cast<size_t>(MoveOutcome::Accepted)], 10);
    EXPECT_GT(seen[static_cast<size_t>(MoveOutcome::Rejected)], 10);
  }
}

}  // namespace
}  // namespace grelvantor
