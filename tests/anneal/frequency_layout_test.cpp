// Layout choice of the log allele-frequency table: the size rule, the timing on a scripted CPU
// clock, imposed layouts, and the table's values and exact shape afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "anneal/frequency_layout.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "run/random.h"

namespace grelvantor {
namespace {

float value_of(int64_t a, int64_t k) { return -0.25f * static_cast<float>(a) - 100.0f * static_cast<float>(k); }

class FrequencyLayout : public ::testing::Test {
 protected:
  void TearDown() override {
    set_layout_cpu_clock({});
    context.nprowcol = -1;
    clusters.AlleleP.clear();
  }

  // An allele-first table of E alleles (plus `spare` unused rows) and K clusters.
  void make_table(int32_t E, int32_t K, int32_t N, int32_t spare = 0) {
    genotypes.nallallele = E;
    context.numpop = K;
    context.nprowcol = -1;
    options.numindiv = N;
    clusters.AlleleP.resize(1, E + spare, 1, K, 7.0f);
    for (int32_t k = 1; k <= K; ++k) {
      for (int32_t a = 1; a <= E; ++a) clusters.AlleleP(a, k) = value_of(a, k);
    }
  }

  // The clock advances by the cost of a pass in the layout in force.
  void script_clock(double cost0, double cost1) {
    now = 1000.0;
    cost = {cost0, cost1};
    set_layout_cpu_clock([this] { return now; });
  }

  // A timed pass: reads the whole table through the flag, as the scoring does, and spends the
  // layout's cost on the scripted clock.
  LayoutTimedPass pass() {
    return [this](int32_t individual) {
      const int32_t layout = context.nprowcol;
      visited[layout >= 1 ? 1 : 0].push_back(individual);
      if (!holds_values(layout)) ++misread;
      now += cost[layout >= 1 ? 1 : 0];
    };
  }

  // The table holds every value, in the layout given and with its exact shape (or, for the
  // allele-first layout, at least E rows).
  bool holds_values(int32_t layout, bool exact = false) const {
    const Array2<float>& t = clusters.AlleleP;
    const int32_t E = genotypes.nallallele, K = context.numpop;
    if (layout >= 1) {
      if (t.extent1() != K || t.extent2() != E) return false;
    } else if (t.extent2() != K || t.extent1() < E || (exact && t.extent1() != E)) {
      return false;
    }
    for (int32_t k = 1; k <= K; ++k) {
      for (int32_t a = 1; a <= E; ++a) {
        if ((layout >= 1 ? t(k, a) : t(a, k)) != value_of(a, k)) return false;
      }
    }
    return true;
  }

  double now = 0.0;
  std::array<double, 2> cost{};
  std::array<std::vector<int32_t>, 2> visited;
  int misread = 0;
};

TEST(LayoutRules, SizeRuleAndSpeedRatio) {
  EXPECT_TRUE(layout_decided_by_size(19, 999));
  EXPECT_FALSE(layout_decided_by_size(20, 999));
  EXPECT_FALSE(layout_decided_by_size(19, 1000));
  EXPECT_TRUE(layout_decided_by_size(1, 1));
  struct Case {
    float speed0, speed1;
    int32_t layout;
  };
  const Case cases[] = {
      {2.0f, 3.0f, 0},                          // exactly 1.5 times: not enough
      {2.0f, std::nextafter(3.0f, 4.0f), 1},    // any more: layout 1
      {64.0f, 128.0f, 1},
      {128.0f, 64.0f, 0},
      {5.0f, 5.0f, 0},
      {0.0f, 0.0f, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout_from_speeds(c.speed0, c.speed1), c.layout) << c.speed0 << " " << c.speed1;
  }
}

TEST_F(FrequencyLayout, SmallProblemsTakeLayoutZeroWithoutTiming) {
  struct Case {
    int32_t K, N;
    bool timed;
  };
  for (const Case c : {Case{19, 999, false}, Case{1, 1, false}, Case{20, 999, true},
                       Case{19, 1000, true}}) {
    SCOPED_TRACE("K=" + std::to_string(c.K) + " N=" + std::to_string(c.N));
    make_table(6, c.K, c.N, 2);
    script_clock(1.0 / 64, 1.0 / 128);
    visited = {};
    int32_t flag = -1;
    transposeap(flag, pass());
    EXPECT_EQ(visited[0].empty() && visited[1].empty(), !c.timed);
    const int32_t expected = c.timed ? 1 : 0;
    EXPECT_EQ(flag, expected);
    EXPECT_EQ(context.nprowcol, expected);
    EXPECT_TRUE(holds_values(expected, true));
  }
}

// Passes in the timed layout see the table in that layout; each timing takes at least 5 passes
// and 0.05 CPU seconds, individuals in turn from 1; the faster layout by more than half wins.
TEST_F(FrequencyLayout, TimingMeasuresEachLayoutAndKeepsTheFasterByMoreThanHalf) {
  struct Case {
    double cost0, cost1;
    int32_t layout;
    size_t passes0, passes1;
  };
  const Case cases[] = {
      {1.0 / 64, 1.0 / 128, 1, 5, 7},  // speeds 64 and 128 passes per second
      {1.0 / 128, 1.0 / 64, 0, 7, 5},
      {1.0 / 64, 1.0 / 64, 0, 5, 5},
  };
  for (const int32_t N : {1, 3, 1000}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("N=" + std::to_string(N) + " layout=" + std::to_string(c.layout));
      make_table(9, 25, N, 3);
      script_clock(c.cost0, c.cost1);
      visited = {};
      misread = 0;
      int32_t flag = -1;
      transposeap(flag, pass());
      EXPECT_EQ(misread, 0);
      EXPECT_EQ(flag, c.layout);
      EXPECT_EQ(context.nprowcol, c.layout);
      EXPECT_TRUE(holds_values(c.layout, true));
      ASSERT_EQ(visited[0].size(), c.passes0);
      ASSERT_EQ(visited[1].size(), c.passes1);
      for (const auto& seen : visited) {
        for (size_t p = 0; p < seen.size(); ++p) {
          EXPECT_EQ(seen[p], static_cast<int32_t>(p % static_cast<size_t>(N)) + 1);
        }
      }
    }
  }
}

// An imposed layout is neither sized nor timed; a table already in that layout and shape stays
// where it is.
TEST_F(FrequencyLayout, ImposedLayoutIsAppliedWithoutTiming) {
  for (const int32_t imposed : {0, 1}) {
    for (const int32_t spare : {0, 4}) {
      SCOPED_TRACE("imposed=" + std::to_string(imposed) + " spare=" + std::to_string(spare));
      make_table(11, 30, 5000, spare);
      const float* before = clusters.AlleleP.data();
      script_clock(1.0 / 64, 1.0 / 128);
      visited = {};
      int32_t flag = imposed;
      transposeap(flag, pass());
      EXPECT_TRUE(visited[0].empty() && visited[1].empty());
      EXPECT_EQ(flag, imposed);
      EXPECT_EQ(context.nprowcol, imposed);
      EXPECT_TRUE(holds_values(imposed, true));
      if (imposed == 0 && spare == 0) {
        EXPECT_EQ(clusters.AlleleP.data(), before);
      }
    }
  }
}

// The choice draws no random number: the generator continues exactly where it was.
TEST_F(FrequencyLayout, TimingLeavesTheRandomStateAlone) {
  options.idum = -99;
  ran1_state = Ran1State{};
  ran1();
  const int32_t idum = options.idum;
  const Ran1State state = ran1_state;
  make_table(4, 20, 10);
  script_clock(1.0 / 64, 1.0 / 128);
  int32_t flag = -1;
  transposeap(flag, pass());
  EXPECT_EQ(options.idum, idum);
  EXPECT_EQ(ran1_state.IX, state.IX);
  EXPECT_EQ(ran1_state.IY, state.IY);
}

// On the real process CPU clock the timing ends (at least 0.05 s per layout) with a valid choice.
TEST_F(FrequencyLayout, RealClockTimingEnds) {
  make_table(50, 20, 3);
  volatile float sink = 0.0f;
  int32_t flag = -1;
  transposeap(flag, [&](int32_t) {
    const Array2<float>& t = clusters.AlleleP;
    for (int64_t n = 0; n < t.size(); ++n) sink = sink + t.data()[n];
  });
  EXPECT_TRUE(flag == 0 || flag == 1);
  EXPECT_TRUE(holds_values(flag, true));
}

}  // namespace
}  // namespace grelvantor
