// The move step with the relatedness criterion (qfindmthd 1): a reassignment goes to the
// relatedness routine (with the weight 1 / scale), the other criteria go to the likelihood
// routine; and because the relatedness routine never reads the log allele frequencies, the kept
// moves of a relatedness search leave AlleleP untouched while their counts and likelihoods stay
// true (a likelihood search refreshes AlleleP, which shows that the check can see a change).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "anneal/anneal_internal.h"
#include "anneal/reassign_relatedness.h"
#include "anneal/search_fixture.h"
#include "common/relatedness_matrix.h"
#include "likelihood/likelihood.h"
#include "relatedness/relatedness.h"
#include "run/random.h"
#include "support/relatedness_file.h"

namespace grelvantor {
namespace {

using testing::DataKind;

// Relatedness of about 0.25 inside the halves 1..N/2 and N/2+1..N, about -0.05 across them.
int16_t halves(int32_t N, int32_t i, int32_t j) {
  if (i == j) return 32767;
  const bool same = (2 * (i - 1) / N) == (2 * (j - 1) / N);
  return static_cast<int16_t>((same ? 8192 : -1638) + ((i * 37 + j * 11) % 201) - 100);
}

struct RelatednessSearch {
  testing::SearchFixture fx;
  SearchState st;
  Schedule sch;
  explicit RelatednessSearch(int32_t qfindmthd) : fx(fixture_options()) {
    options.qfindmthd = qfindmthd;
    options.rfile1 = (fx.dir / "out.Relatedness1").string();
    const int32_t N = options.numindiv;
    testing::write_relatedness_values(
        options.rfile1, testing::upper_triangle(N, [N](int32_t i, int32_t j) { return halves(N, i, j); }));
    ::testing::internal::CaptureStdout();
    int32_t status = -1;
    ReadRelatedness(1, status);
    EXPECT_EQ(status, 0);
    search_set_up(st, sch);
    search_start(st, sch);
    ::testing::internal::GetCapturedStdout();
  }
  ~RelatednessSearch() {
    release_relatedness();
    options.qfindmthd = 0;
  }
  static testing::FixtureOptions fixture_options() {
    testing::FixtureOptions o;
    o.kind = DataKind::Snp;
    o.N = 40;
    o.K = 2;
    o.NumLoci = 60;
    o.missing = 0.02;
    return o;
  }
};

bool same_state(const Ran1State& a, const Ran1State& b) {
  return a.IX == b.IX && a.IY == b.IY && a.AM == b.AM;
}

TEST(RelatednessMoves, ReassignmentGoesToTheRoutineOfTheCriterion) {
  for (const int32_t qfindmthd : {0, 1, 2}) {
    SCOPED_TRACE(qfindmthd);
    RelatednessSearch search(qfindmthd);
    SearchState& st = search.st;
    st.scale = 1.7;
    st.rate = 0.4;
    for (int32_t j = 1; j <= options.numindiv; j += 3) {
      for (const int32_t mode : {0, 1}) {
        const Ran1State draws = ran1_state;
        const int32_t cluster = partition.ClusterID(j);
        // What the routine of the criterion makes of this individual with these draws.
        if (qfindmthd == 1) {
          updateq2(j, 1.0 / st.scale, mode, annealvar.q);
        } else {
          updateq(j, std::max(0.01, 0.9 * st.rate), mode, st.scale);
        }
        const int32_t expected = partition.ClusterID(j);
        const Ran1State after = ran1_state;
        partition.ClusterID(j) = cluster;
        ran1_state = draws;
        reassign_individual(st, j, mode);
        EXPECT_EQ(partition.ClusterID(j), expected) << "individual " << j << " mode " << mode;
        EXPECT_TRUE(same_state(ran1_state, after)) << "individual " << j << " mode " << mode;
        partition.ClusterID(j) = cluster;
      }
    }
  }
}

TEST(RelatednessMoves, KeptMovesOfARelatednessSearchLeaveTheLogFrequenciesAlone) {
  for (const int32_t qfindmthd : {1, 0}) {
    SCOPED_TRACE(qfindmthd);
    RelatednessSearch search(qfindmthd);
    SearchState& st = search.st;
    const std::vector<float> start(clusters.AlleleP.data(),
                                   clusters.AlleleP.data() + clusters.AlleleP.size());
    ::testing::internal::CaptureStdout();
    int32_t kept = 0;
    bool changed = false;
    for (const double temperature : {30.0, 0.5}) {
      for (int32_t step = 1; step <= 3; ++step) {
        st.step = step;
        st.temperature = temperature;
        search_begin_step(st, search.sch);
        for (int32_t m = 0; m < 200; ++m) {
          st.rate = static_cast<double>(st.NSUCC[1]) / st.imove;
          ++st.iterate;
          if (move_step(st, search.sch) != MoveOutcome::Accepted) continue;
          ++kept;
          changed = changed || std::memcmp(start.data(), clusters.AlleleP.data(),
                                           start.size() * sizeof(float)) != 0;
          const testing::Counts truth = testing::recount(search.fx.data);
          ASSERT_EQ(testing::held_counts().allelecnt, truth.allelecnt);
          const std::vector<double> cache(partition.clusterlogl.data(),
                                          partition.clusterlogl.data() + context.numpop);
          for (int32_t k = 1; k <= context.numpop; ++k) partition.clusterlogl(k) = 0.0;
          moves.updateptype = 0;
          moves.k3n1na = -1;
          moves.idplus = 0;
          double full = 0.0;
          ComputeLogL(full);
          ASSERT_NEAR(full, st.LOGPRB[1], 1e-7 * std::abs(full));
          for (int32_t k = 1; k <= context.numpop; ++k) partition.clusterlogl(k) = cache[static_cast<size_t>(k - 1)];
        }
      }
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_GT(kept, 10);
    EXPECT_EQ(changed, qfindmthd != 1);
  }
}

}  // namespace
}  // namespace grelvantor
