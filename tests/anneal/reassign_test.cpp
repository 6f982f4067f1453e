// The scores of the reassignment by likelihood: locus budget, window, the scan on one or several
// threads, its early stop and the leave-one-out value of the individual's own cluster.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "anneal/anneal_fixture.h"
#include "anneal/anneal_internal.h"
#include "anneal/reassign_scan.h"
#include "anneal/scripted_random.h"
#include "common/cluster_records.h"
#include "common/parallel.h"

namespace grelvantor {
namespace {

using testing::DataKind;
using testing::Fixture;
using testing::FixtureOptions;
using testing::ScriptedRandom;

const char* kind_name(DataKind kind) {
  switch (kind) {
    case DataKind::Snp: return "SNP";
    case DataKind::TwoAllele: return "two-allele";
    case DataKind::Mixed: return "mixed";
    case DataKind::MultiAllelic: return "multi-allelic";
  }
  return "?";
}

// Score-only pass: no draws allowed.
void score_only(const Fixture& f, int32_t i, double rate = 0.05, int32_t mode = 0) {
  if (options.AllSNP == 1) testing::load_snp_codes(f, i);
  ScriptedRandom no_draws({});
  updateq(i, rate, mode, -1.0);
  EXPECT_EQ(no_draws.draws(), 0);
}

// The current cluster's leave-one-out value from the pieces the scan left.
double leave_one_out_of_scan() {
  double total = 0.0;
  for (int32_t t = 0; t < updateqvar.T; ++t) {
    total += std::log(updateqvar.ui(t)) + updateqvar.ti(t) + updateqvar.yi(t);
  }
  return total;
}

void expect_scores(const Fixture& f, int32_t i, const std::vector<int32_t>& loci,
                   const std::string& what) {
  const int32_t c = partition.ClusterID(i);
  for (int32_t k = 1; k <= context.numpop; ++k) {
    if (k == c) continue;
    const double expected = testing::direct_score(f, i, k, loci);
    EXPECT_NEAR(annealvar.q(k), expected, 1e-4 + 1e-6 * std::fabs(expected))
        << what << ", individual " << i << ", cluster " << k;
  }
}

TEST(UpdateqBudget, BaseNumberOfLoci) {
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {2, 2000}, {3, 2070}, {10, 2444}, {100, 3925}, {1000, 5851}};
  for (const auto& [K, NJ] : cases) EXPECT_EQ(updateq_locus_base(K), NJ) << "K " << K;
}

TEST(UpdateqBudget, BudgetShrinksWithFstProcessesAndHighRates) {
  struct Case {
    int32_t NJ;
    float fstbar;
    int32_t processes;
    double rate;
    int32_t K;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {2000, 0.0f, 1, 0.1, 2, 2000},
      {2000, 0.05f, 1, 0.1, 2, 1213},    // 2000 e^-0.5
      {2000, 0.3f, 1, 0.1, 2, 736},      // Fst counts up to 0.1: 2000 e^-1
      {2000, 0.0f, 3, 0.1, 2, 666},      // divided over processes
      {2000, 0.0f, 1000, 0.1, 2, 10},    // but never below 10
      {2444, 0.0f, 1, 0.6, 10, 391},     // high rate and K > 9: 2444 x 0.4^2
      {2444, 0.0f, 1, 0.8, 10, 100},     // ... never below 100
      {2000, 0.0f, 1, 0.8, 9, 2000},     // K = 9: unchanged
      {2000, std::nanf(""), 1, 0.1, 2, 2000},  // no mean Fst: no shrinking
  };
  for (const Case& c : cases) {
    EXPECT_EQ(updateq_budget(c.NJ, c.fstbar, c.processes, c.rate, c.K), c.expected)
        << c.NJ << " " << c.fstbar << " " << c.processes << " " << c.rate << " " << c.K;
  }
}

TEST(UpdateqWindow, InsideWrappedWholeAndEmptySlices) {
  // Early in the search (scale 1) a slice of 10000 loci allows windows of 979 loci.
  UpdateqWindow w = updateq_window(2000, 10000, 1, 10000, 0.1, 0, 1.0, 2, {0.5, 0.1});
  EXPECT_FALSE(w.whole_slice);
  EXPECT_EQ(w.LL, (std::array<int32_t, 5>{0, 1001, 1979, 1, 0}));
  // Near the end of the slice the window wraps: the start of the slice is scanned first.
  w = updateq_window(2000, 10000, 1, 10000, 0.1, 0, 1.0, 2, {0.5, 0.95});
  EXPECT_EQ(w.LL, (std::array<int32_t, 5>{0, 1, 479, 9501, 10000}));
  EXPECT_EQ(w.loci(), 979);
  // Late in the search (scale 100) in mode 1 the longest window is 6847 loci and the window
  // holds (3/2 + 1) x 900 = 2250.
  w = updateq_window(2000, 10000, 1, 10000, 0.1, 1, 100.0, 2, {0.5, 0.1});
  EXPECT_EQ(w.LL, (std::array<int32_t, 5>{0, 1001, 3250, 1, 0}));
  // A budget above the largest slice: the whole slice.
  w = updateq_window(2001, 2000, 501, 2500, 0.1, 0, 1.0, 2, {0.5, 0.5});
  EXPECT_TRUE(w.whole_slice);
  EXPECT_EQ(w.LL, (std::array<int32_t, 5>{0, 501, 2500, 1, 0}));
  // An empty slice (another process holds the loci): no locus.
  w = updateq_window(40, 50, 11, 10, 0.1, 0, 1.0, 2, {0.5, 0.5});
  EXPECT_FALSE(w.whole_slice);
  EXPECT_EQ(w.loci(), 0);
  // A slice of one locus, also at a scale of 0.
  for (const double scale : {1.0, 0.0}) {
    w = updateq_window(40, 50, 5, 5, 0.1, 0, scale, 2, {0.7, 0.7});
    EXPECT_EQ(w.LL, (std::array<int32_t, 5>{0, 5, 5, 1, 0}));
  }
}

TEST(UpdateqWindow, AlwaysConsecutiveLociInsideTheSlice) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  for (int trial = 0; trial < 5000; ++trial) {
    const int32_t mkl1 = 1 + static_cast<int32_t>(uni(rng) * 1000);
    const int32_t length = 1 + static_cast<int32_t>(std::pow(10.0, 6.0 * uni(rng)));
    const int32_t mkl2 = mkl1 + length - 1;
    const int32_t K = 2 + static_cast<int32_t>(uni(rng) * 300);
    const double rate = 0.01 + 0.89 * uni(rng);
    const int32_t mode = uni(rng) < 0.5 ? 0 : 1;
    const double scale = 1.0 + std::pow(10.0, 3.0 * uni(rng));
    const int32_t budget = updateq_budget(updateq_locus_base(K), 0.0f, 1, rate, K);
    const UpdateqWindow w = updateq_window(budget, length, mkl1, mkl2, rate, mode, scale, K,
                                           {uni(rng), uni(rng)});
    const std::string what = "trial " + std::to_string(trial);
    ASSERT_GE(w.LL[1], mkl1) << what;
    ASSERT_LE(w.LL[2], mkl2) << what;
    ASSERT_GE(w.loci(), 1) << what;
    ASSERT_LE(w.loci(), length) << what;
    if (w.LL[4] >= w.LL[3]) {
      // Wrapped: from the start of the slice, then from the start locus to its end.
      ASSERT_EQ(w.LL[1], mkl1) << what;
      ASSERT_EQ(w.LL[4], mkl2) << what;
      ASSERT_LT(w.LL[2], w.LL[3]) << what;
    }
  }
}

TEST(UpdateqScores, EqualTheDirectLikelihoodOfEveryKindOfData) {
  for (const DataKind kind :
       {DataKind::Snp, DataKind::TwoAllele, DataKind::Mixed, DataKind::MultiAllelic}) {
    for (const int32_t nprowcol : {0, 1}) {
      for (const double missing : {0.0, 0.15}) {
        for (const int32_t threads : {1, 3}) {
          FixtureOptions o;
          o.kind = kind;
          o.N = 12;
          o.K = 3;
          o.NumLoci = 600;
          o.nprowcol = nprowcol;
          o.missing = missing;
          o.half_missing = missing > 0.0 ? 0.1 : 0.0;
          o.monomorphic_every = 7;
          o.seed = 5 + static_cast<uint32_t>(kind);
          const Fixture f = testing::build_fixture(o);
          layout.ompthd = threads;
          updateqvar.thread_loci = 1;  // threads even for these short windows
          const std::string what = std::string(kind_name(kind)) + ", layout " +
                                   std::to_string(nprowcol) + ", missing " +
                                   std::to_string(missing) + ", threads " + std::to_string(threads);
          for (int32_t i = 1; i <= o.N; ++i) {
            score_only(f, i);
            ASSERT_TRUE(updateqvar.window.whole_slice) << what;
            ASSERT_EQ(updateqvar.T, threads) << what;
            const std::vector<int32_t> loci = testing::window_loci(updateqvar.window);
            expect_scores(f, i, loci, what);
            const double loo = testing::leave_one_out_score(f, i, loci);
            EXPECT_NEAR(leave_one_out_of_scan(), loo, 1e-6 * std::fabs(loo) + 1e-6)
                << what << ", individual " << i;
          }
        }
      }
    }
  }
}

TEST(UpdateqScores, LeaveOneOutTakesEachAllelesOwnPriorWithUnequalPriors) {
  // With unequal priors every allele has its own pseudo-count, which the leave-one-out value of
  // the individual's own cluster takes for each of its alleles (both alleles of a heterozygote at
  // a multi-allelic locus, the typed one of a half-missing genotype).
  for (const double missing : {0.0, 0.15}) {
    FixtureOptions o;
    o.kind = DataKind::Mixed;
    o.N = 12;
    o.K = 3;
    o.NumLoci = 400;
    o.missing = missing;
    o.half_missing = missing > 0.0 ? 0.1 : 0.0;
    o.seed = 17;
    const Fixture f = testing::build_fixture(o);
    options.FrePrior = 2;
    for (int64_t e = 1; e <= genotypes.nallallele; ++e) {
      const double golden = 0.6180339887 * static_cast<double>(e);
      clusters.allelefm(e) = static_cast<float>(0.05 + 0.9 * (golden - std::floor(golden)));
    }
    for (int32_t i = 1; i <= o.N; ++i) {
      score_only(f, i);
      const std::vector<int32_t> loci = testing::window_loci(updateqvar.window);
      const double expected = testing::leave_one_out_score(f, i, loci, -2.0);
      EXPECT_NEAR(leave_one_out_of_scan(), expected, 1e-6 * std::fabs(expected) + 1e-6)
          << "missing " << missing << ", individual " << i;
      EXPECT_GT(std::fabs(expected - testing::leave_one_out_score(f, i, loci)), 1e-3)
          << "the priors must make a difference";
    }
  }
}

TEST(UpdateqScores, ThreadedScanRepeatsItselfExactly) {
  FixtureOptions o;
  o.kind = DataKind::Mixed;
  o.N = 10;
  o.K = 4;
  o.NumLoci = 1500;
  o.missing = 0.1;
  const Fixture f = testing::build_fixture(o);
  for (const int32_t threads : {2, 3, 4}) {
    layout.ompthd = threads;
    updateqvar.thread_loci = 1;
    score_only(f, 4);
    const std::vector<double> first(annealvar.q.vec());
    const double loo = leave_one_out_of_scan();
    for (int repeat = 0; repeat < 3; ++repeat) {
      score_only(f, 4);
      EXPECT_EQ(annealvar.q.vec(), first) << threads << " threads";
      EXPECT_EQ(leave_one_out_of_scan(), loo) << threads << " threads";
    }
  }
}

TEST(UpdateqScanBlocks, ContiguousBlocksCoverEveryWindowLocusOnceInThreadOrder) {
  // Windows in one piece, wrapped round the slice, the whole slice, a single locus and none;
  // teams larger than the window included.
  struct Case {
    const char* what;
    std::array<int32_t, 5> LL;
  };
  const std::vector<Case> cases = {
      {"one piece", {0, 101, 1100, 1, 0}},
      {"wrapped", {0, 1, 37, 960, 1000}},
      {"wrapped, one locus at the start", {0, 1, 1, 5, 9}},
      {"single locus", {0, 42, 42, 1, 0}},
      {"five loci", {0, 7, 11, 1, 0}},
      {"empty slice", {0, 1, 0, 1, 0}},
  };
  for (const Case& cs : cases) {
    UpdateqWindow w;
    w.LL = cs.LL;
    std::vector<int32_t> expected;
    for (int32_t l = cs.LL[1]; l <= cs.LL[2]; ++l) expected.push_back(l);
    for (int32_t l = cs.LL[3]; l <= cs.LL[4]; ++l) expected.push_back(l);
    ASSERT_EQ(static_cast<int64_t>(expected.size()), w.loci()) << cs.what;
    for (int team = 1; team <= 9; ++team) {
      std::vector<int32_t> walked;
      int64_t next = 0;
      for (int t = 0; t < team; ++t) {
        const IndexBlock b = scan_block(w, t, team);
        if (b.first > b.last) continue;
        EXPECT_EQ(b.first, next) << cs.what << ", team " << team << ", thread " << t;
        next = b.last + 1;
        for (int64_t j = b.first; j <= b.last; ++j) walked.push_back(window_locus(w, j));
      }
      EXPECT_EQ(walked, expected) << cs.what << ", team " << team;
    }
  }
}

TEST(UpdateqScores, WindowOfTheSlice) {
  // A slice larger than the budget: a window, of the length the window rule gives, and the
  // scores are those of its loci. K = 3: no early stop, every window locus is scanned.
  FixtureOptions o;
  o.kind = DataKind::Snp;
  o.N = 9;
  o.K = 3;
  o.NumLoci = 3000;
  o.missing = 0.05;
  o.monomorphic_every = 13;
  const Fixture f = testing::build_fixture(o);
  score_only(f, 2);
  const UpdateqWindow& w = updateqvar.window;
  ASSERT_FALSE(w.whole_slice);
  const UpdateqWindow expected =
      updateq_window(updateq_locus_base(3), 3000, 1, 3000, 0.05, 0, -1.0, 3, {0.5, 0.5});
  EXPECT_EQ(w.LL, expected.LL);
  EXPECT_GT(w.loci(), 1000);
  EXPECT_LT(w.loci(), 3000);
  EXPECT_EQ(updateqvar.counter(0), 0);
  expect_scores(f, 2, testing::window_loci(w), "window");
}

// Polymorphic loci of thread t's block of the window (of `team`), the first `count` of them.
std::vector<int32_t> dealt_loci(const UpdateqWindow& w, int32_t t, int32_t team, int32_t count) {
  const std::vector<int32_t> window = testing::window_loci(w);
  const int64_t n = static_cast<int64_t>(window.size());
  std::vector<int32_t> loci;
  const int64_t chunk = n / team;
  const int64_t first = chunk * t;
  const int64_t last = t == team - 1 ? n - 1 : first + chunk - 1;
  for (int64_t j = first; j <= last; ++j) {
    const int32_t l = window[static_cast<size_t>(j)];
    if (genotypes.numallele(l) < 2) continue;
    if (static_cast<int32_t>(loci.size()) == count) break;
    loci.push_back(l);
  }
  return loci;
}

TEST(UpdateqScores, EarlyStopOnceOneClusterClearlyLeads) {
  // Eight well separated clusters: the spread of the scores soon passes its limit, at one of the
  // checks a thread makes before scoring its 100th, 200th, ... locus. The scores are those of
  // the loci scored; with three threads every thread ends at the same round of checks.
  for (const int32_t threads : {1, 3}) {
    FixtureOptions o;
    o.kind = DataKind::MultiAllelic;
    o.N = 80;
    o.K = 8;
    o.NumLoci = 3000;
    o.separated = true;
    o.monomorphic_every = 11;
    const Fixture f = testing::build_fixture(o);
    layout.ompthd = threads;
    updateqvar.thread_loci = 1;
    score_only(f, 3);
    const UpdateqVar& uv = updateqvar;
    ASSERT_FALSE(uv.window.whole_slice);
    ASSERT_TRUE(uv.early_stop);
    if (par_built_with_openmp()) {
      EXPECT_EQ(uv.team, threads);
    }
    std::vector<int32_t> scored;
    bool stopped = false;
    for (int32_t t = 0; t < uv.T; ++t) {
      const int32_t x = uv.counter(t) < 0 ? -uv.counter(t) - 1 : uv.counter(t);
      stopped = stopped || uv.counter(t) < 0;
      if (t >= uv.team) continue;
      for (int32_t l : dealt_loci(uv.window, t, uv.team, x)) scored.push_back(l);
    }
    EXPECT_TRUE(stopped) << threads << " threads";
    EXPECT_LT(static_cast<int64_t>(scored.size()), uv.window.loci() / 2);
    // Checks come every 100 loci of a thread, and every thread ends at the same round r: stopped
    // at its check (counter -100 r) or waiting at it with the check locus not scored (100 r - 1).
    const int32_t R = uv.counter(0) < 0 ? -uv.counter(0) : uv.counter(0) + 1;
    EXPECT_EQ(R % 100, 0) << threads << " threads";
    for (int32_t t = 0; t < uv.team; ++t) {
      EXPECT_TRUE(uv.counter(t) == -R || uv.counter(t) == R - 1)
          << "thread " << t << " counter " << uv.counter(t);
    }
    expect_scores(f, 3, scored, std::to_string(threads) + " threads");
    const std::vector<double> first(annealvar.q.vec());
    score_only(f, 3);
    EXPECT_EQ(annealvar.q.vec(), first) << threads << " threads";
  }
}

// One thread's scan replayed independently: the counter the early-stop rule leaves (-(x + 1) at
// the check that stops, x loci when none does) for the limits A and B. Partial scores are the
// batches added so far (eight homozygous or seven-eight other positions, summed in single
// precision), compared over the clusters other than the individual's own at every 100th locus.
int32_t replayed_stop(const Fixture& f, int32_t i, int32_t c, const UpdateqWindow& w, double A,
                      double B) {
  const int32_t K = context.numpop;
  std::vector<double> partial(static_cast<size_t>(K) + 1, 0.0);
  std::vector<int32_t> k1, k2;
  auto add = [&](std::vector<int32_t>& pos, double factor) {
    for (int32_t k = 1; k <= K; ++k) {
      if (k == c) continue;
      float sum = 0.0f;
      for (int32_t e : pos) sum += static_cast<float>(testing::log_frequency(e, k));
      partial[static_cast<size_t>(k)] += factor * static_cast<double>(sum);
    }
    pos.clear();
  };
  int32_t x = 0, lead = 0, same = 0;
  for (int32_t l : testing::window_loci(w)) {
    if (genotypes.numallele(l) < 2) continue;
    if ((x + 1) % 100 == 0) {
      int32_t leader = 0;
      double largest = -1e308, second = -1e308, smallest = 1e308;
      for (int32_t k = 1; k <= K; ++k) {
        if (k == c) continue;
        const double v = partial[static_cast<size_t>(k)];
        if (leader == 0 || v > largest) {
          if (leader != 0) second = largest;
          largest = v;
          leader = k;
        } else {
          second = std::max(second, v);
        }
        smallest = std::min(smallest, v);
      }
      same = leader == lead ? same + 1 : 0;
      lead = leader;
      if (largest - smallest > A || (largest - second > B && same > B)) return -(x + 1);
    }
    ++x;
    const testing::Pair p = f.pair(i, l);
    if (p[1] <= 0) continue;
    const int32_t base = genotypes.alleleloc(l - 1);
    if (p[0] == p[1]) {
      k1.push_back(base + p[0]);
    } else {
      if (p[0] > 0) k2.push_back(base + p[0]);
      k2.push_back(base + p[1]);
    }
    if (k1.size() == 8) {
      add(k1, 2.0);
    } else if (k2.size() >= 7) {
      add(k2, 1.0);
    }
  }
  return x;
}

TEST(UpdateqScores, EarlyStopLimitsOfEveryKindOfCall) {
  // Eight clusters, 12000 loci: a window of a few thousand loci, checked every 100 loci. The
  // spread limit A and the lead limit B depend on the kind of call; each case stops at the check
  // its own limits give, and the limits differ enough between the cases to move that check.
  const int32_t K = 8;
  const double lnK = std::log(static_cast<double>(K));
  const auto F = static_cast<double>(
      std::pow(std::log(0.25f * 12000.0f + 1.0f) + 1.5f, 0.85f) - 2.0f);
  struct Case {
    std::string what;
    int32_t scaling;
    float fstbar;
    double scale;
    int32_t mode;
    double rate;
    double A, B;
  };
  const double u = 0.95;  // the draw of the spread limit when scale > 0
  const std::vector<Case> cases = {
      {"score-only", 0, 0.0f, -1.0, 0, 0.05, (lnK + 1) * 80 + 10, 200},
      {"score-only, many loci, low Fst", 1, 0.005f, -1.0, 0, 0.05, ((lnK + 1) * 80 + 10) * F,
       200 * F},
      {"score-only, many loci, Fst 0.02", 1, 0.02f, -1.0, 0, 0.05, (lnK + 1) * 80 + 10, 200},
      {"search, mode 0", 0, 0.0f, 1.5, 0, 0.05, (lnK * u + 1) * 40 * 2 * 0.95 + 10, 10 * 1.5 * 2},
      {"search, mode 1", 0, 0.0f, 1.5, 1, 0.05, (lnK * u + 1) * 40 * 1 * 0.95 + 10, 10 * 1.5 * 1},
  };
  std::vector<int32_t> stops;
  for (const Case& cs : cases) {
    FixtureOptions o;
    o.kind = DataKind::MultiAllelic;
    o.N = 40;
    o.K = K;
    o.NumLoci = 12000;
    o.separated = true;
    o.monomorphic_every = 17;
    const Fixture f = testing::build_fixture(o);
    options.Scaling = cs.scaling;
    partition.fstbar = cs.fstbar;
    const int32_t i = 3;
    const int32_t c = partition.ClusterID(i);
    {
      testing::ScriptedRandom random({u, 0.5, 0.5}, 0.5);
      updateq(i, cs.rate, cs.mode, cs.scale);
      if (cs.scale < 0.0) {
        EXPECT_EQ(random.draws(), 0) << cs.what;
      }
    }
    const UpdateqVar& uv = updateqvar;
    ASSERT_EQ(uv.T, 1) << cs.what;
    ASSERT_TRUE(uv.early_stop) << cs.what;
    const int32_t expected = replayed_stop(f, i, c, uv.window, cs.A, cs.B);
    EXPECT_LT(expected, 0) << cs.what << ": the case is meant to stop early";
    EXPECT_EQ(uv.counter(0), expected) << cs.what;
    stops.push_back(expected);
  }
  EXPECT_NE(stops[0], stops[1]) << "the factor of many loci moves the stop";
  EXPECT_EQ(stops[0], stops[2]) << "no factor once the clusters differ";
  EXPECT_NE(stops[3], stops[4]) << "mode 1 has lower limits";
}

TEST(UpdateqScores, EdgeCasesOfTheLeaveOneOutProduct) {
  FixtureOptions o;
  o.kind = DataKind::MultiAllelic;
  o.N = 6;
  o.K = 3;
  o.NumLoci = 30;
  o.pairs.assign(static_cast<size_t>(o.N * o.NumLoci), {1, 2});
  for (int32_t l = 0; l < o.NumLoci; ++l) o.pairs[static_cast<size_t>(l)] = {0, 0};
  const Fixture f = testing::build_fixture(o);
  // Individual 1 has no genotype: every score 0 and the product stays 1.
  score_only(f, 1);
  for (int32_t k = 1; k <= 3; ++k) EXPECT_EQ(annealvar.q(k), 0.0);
  EXPECT_EQ(updateqvar.ui(0), 1.0);
  EXPECT_EQ(updateqvar.yi(0), 0.0);
  // Rate above 0.2: no product formed; mode 1: the product starts at -1 and is never formed.
  score_only(f, 2, 0.3, 0);
  EXPECT_EQ(updateqvar.ui(0), 1.0);
  EXPECT_EQ(updateqvar.yi(0), 0.0);
  EXPECT_NEAR(updateqvar.ti(0), 30.0 * std::log(2.0), 1e-12);
  score_only(f, 2, 0.05, 1);
  EXPECT_EQ(updateqvar.ui(0), -1.0);
  // Ordinary call: formed.
  score_only(f, 2, 0.05, 0);
  EXPECT_LT(updateqvar.ui(0), 1.0);
  EXPECT_GT(updateqvar.ui(0), 0.0);
}

TEST(UpdateqScores, NewKRecomputesTheBaseAndTheWorkArrays) {
  FixtureOptions o;
  o.K = 3;
  Fixture f = testing::build_fixture(o);
  score_only(f, 1);
  EXPECT_EQ(updateqvar.NP, 3);
  EXPECT_EQ(updateqvar.NJ, 2070);
  EXPECT_EQ(updateqvar.qi.extent1(), 3);
  const UpdateqVar kept = updateqvar;
  o.K = 5;
  f = testing::build_fixture(o);
  updateqvar = kept;  // the state of the earlier K survives into the next run
  score_only(f, 1);
  EXPECT_EQ(updateqvar.NP, 5);
  EXPECT_EQ(updateqvar.NJ, updateq_locus_base(5));
  EXPECT_EQ(updateqvar.qi.extent1(), 5);
  expect_scores(f, 1, testing::window_loci(updateqvar.window), "K 5");
}

}  // namespace
}  // namespace grelvantor
