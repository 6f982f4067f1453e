// The scan of SNP data straight from the packed words against the general scan, its reference:
// the same scores, leave-one-out pieces, loci counters and choice, bit for bit, on 1, 2 and 4
// threads, in both layouts of the log frequencies, with and without missing genotypes, with and
// without early stop, for windows that wrap round the slice and for the whole slice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anneal/anneal_fixture.h"
#include "anneal/anneal_internal.h"
#include "common/cluster_records.h"
#include "common/run_options.h"
#include "run/random.h"

namespace grelvantor {
namespace {

using testing::DataKind;
using testing::FixtureOptions;

// Everything one call of updateq leaves behind.
struct ScanResult {
  // Whether updateq reported taking the packed scan; the test asserts it so that each pair of runs
  // really compares the two paths.
  bool packed = false;
  int32_t chosen = 0;
  std::vector<double> q, qi, yi, ti, ui;
  std::vector<int32_t> counter;
  std::array<int32_t, 5> LL{};
};

// Sets the switch, runs one updateq and copies what it leaves, because the next call overwrites
// the shared updateqvar and annealvar. Only the first T slots of yi, ti, ui and counter are
// copied, one per thread slot.
ScanResult run_updateq(int32_t i, double rate, int32_t mode, double scale, bool packed) {
  updateqvar.allow_packed_scan = packed;
  updateq(i, rate, mode, scale);
  const UpdateqVar& uv = updateqvar;
  ScanResult r;
  r.packed = uv.packed;
  // Read after the call because updateq may move individual i; the caller puts it back.
  r.chosen = partition.ClusterID(i);
  r.q = annealvar.q.vec();
  r.qi.assign(uv.qi.data(), uv.qi.data() + uv.qi.size());
  for (int32_t t = 0; t < uv.T; ++t) {
    r.yi.push_back(uv.yi(t));
    r.ti.push_back(uv.ti(t));
    r.ui.push_back(uv.ui(t));
    r.counter.push_back(uv.counter(t));
  }
  r.LL = uv.window.LL;
  return r;
}

TEST(UpdateqPackedScan, EqualsTheGeneralScanBitForBit) {
  struct Case {
    const char* what;
    int32_t K;
    int32_t nprowcol;
    double missing;
    int32_t NumLoci;
    int32_t mkl1, mkl2;  // the slice (mkl2 -1: NumLoci)
    int32_t Scaling;
    int32_t FrePrior;
  };
  // mkl2 of -1 ends the slice at NumLoci; the middle slice 1001 to 4700 gives windows that start
  // and wrap inside a slice that is not the whole data. Scaling and FrePrior vary the limits and
  // the pseudo-counts.
  const std::vector<Case> cases = {
      {"whole slice, missing genotypes", 3, 0, 0.05, 1300, 1, -1, 0, 1},
      {"windows, complete data", 3, 1, 0.0, 4000, 1, -1, 0, 1},
      {"windows of a middle slice, missing", 4, 0, 0.03, 5200, 1001, 4700, 1, 1},
      {"early stop, prior pseudo-counts", 7, 0, 0.02, 4200, 1, -1, 1, 2},
      {"early stop, cluster index fastest", 9, 1, 0.0, 3300, 1, -1, 2, 1},
  };
  for (const Case& cs : cases) {
    for (const int32_t threads : {1, 2, 4}) {
      FixtureOptions o;
      o.kind = DataKind::Snp;
      o.N = 40;
      o.K = cs.K;
      o.NumLoci = cs.NumLoci;
      o.mkl1 = cs.mkl1;
      o.mkl2 = cs.mkl2;
      o.missing = cs.missing;
      o.nprowcol = cs.nprowcol;
      // Only the cases with K 7 and 9 get separated clusters, so that the scan can stop early
      // there.
      o.separated = cs.K > 5;
      // Unequal clusters, so that the pseudo-count draw of the leave-one-out product happens.
      for (int32_t i = 1; i <= o.N; ++i) o.assign.push_back(i <= 16 ? 1 : 2 + i % (cs.K - 1));
      // A different seed for each K and thread count, e.g. K 3 on 2 threads gives 23.
      o.seed = static_cast<uint32_t>(cs.K * 7 + threads);
      const testing::Fixture f = testing::build_fixture(o);
      (void)f;
      options.Scaling = cs.Scaling;
      options.FrePrior = cs.FrePrior;
      layout.ompthd = threads;
      updateqvar.thread_loci = 1;  // threads even for these short windows
      for (int32_t i = 1; i <= o.N; i += 3) {
        for (const double rate : {0.03, 0.15, 0.6}) {
          for (const int32_t mode : {0, 1}) {
            for (const double scale : {-1.0, 1.2, 40.0}) {
              const std::string where = std::string(cs.what) + ", " + std::to_string(threads) +
                                        " threads, individual " + std::to_string(i) + ", rate " +
                                        std::to_string(rate) + ", mode " + std::to_string(mode) +
                                        ", scale " + std::to_string(scale);
              // The cluster, the random state and idum are saved before the general run so that
              // the packed run starts from the same state and draws the same numbers; the cluster
              // is put back after each run.
              const int32_t c = partition.ClusterID(i);
              const Ran1State draws = ran1_state;
              const int32_t seed = options.idum;
              const ScanResult general = run_updateq(i, rate, mode, scale, false);
              partition.ClusterID(i) = c;
              // Kept so that the packed run can be shown to consume exactly as many draws as the
              // general one.
              const Ran1State after_general = ran1_state;
              ran1_state = draws;
              options.idum = seed;
              const ScanResult fast = run_updateq(i, rate, mode, scale, true);
              partition.ClusterID(i) = c;
              // Without these two checks a fallback to the general scan would compare the general
              // scan with itself and pass.
              ASSERT_FALSE(general.packed) << where;
              ASSERT_TRUE(fast.packed) << where;
              // Plain equality on doubles: the results must match bit for bit, not within a
              // tolerance.
              EXPECT_EQ(fast.LL, general.LL) << where;
              EXPECT_EQ(fast.q, general.q) << where;
              EXPECT_EQ(fast.qi, general.qi) << where;
              EXPECT_EQ(fast.yi, general.yi) << where;
              EXPECT_EQ(fast.ti, general.ti) << where;
              EXPECT_EQ(fast.ui, general.ui) << where;
              EXPECT_EQ(fast.counter, general.counter) << where;
              EXPECT_EQ(fast.chosen, general.chosen) << where;
              EXPECT_EQ(ran1_state.IX, after_general.IX) << where;
              EXPECT_EQ(ran1_state.IY, after_general.IY) << where;
            }
          }
        }
      }
    }
  }
  // Leaves the packed scan allowed for the tests that run after this one.
  updateqvar.allow_packed_scan = true;
}

// Only plain SNP data with two alleles at every locus takes the packed scan. A monomorphic locus
// every 9th, a changed code table or two-allele data each make updateq fall back to the general
// scan.
TEST(UpdateqPackedScan, TakesOnlySnpWindowsOfTwoAllelesAtEveryLocus) {
  struct Case {
    DataKind kind;
    int32_t monomorphic_every;
    bool other_code_table;
    bool packed;
  };
  const std::vector<Case> cases = {{DataKind::Snp, 0, false, true},
                                   {DataKind::Snp, 9, false, false},
                                   {DataKind::Snp, 0, true, false},
                                   {DataKind::TwoAllele, 0, false, false}};
  for (const Case& cs : cases) {
    FixtureOptions o;
    o.kind = cs.kind;
    o.NumLoci = 100;
    o.monomorphic_every = cs.monomorphic_every;
    testing::build_fixture(o);
    // Changes one entry of the code table after the fixture has been built, so that the table no
    // longer matches the one the packed scan reads.
    if (cs.other_code_table) genotypes.snpgtype(1, 3) = 2;
    // A score-only call (scale -1) for individual 2. Only the path it chose is checked.
    updateq(2, 0.05, 0, -1.0);
    EXPECT_EQ(updateqvar.packed, cs.packed)
        << "monomorphic every " << cs.monomorphic_every << ", other table " << cs.other_code_table;
  }
}

}  // namespace
}  // namespace grelvantor
