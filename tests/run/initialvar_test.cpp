// Per-run set-up: run file names, deletions by the skip level, the run banner, the layout choice
// of the log-frequency table and the per-run and first-run arrays.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/admixture_result.h"
#include "genotype/sample_fixture.h"
#include "run/setup.h"
#include "support/fatal_capture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

namespace fs = std::filesystem;

// Each test writes under a fresh temporary directory, with 1000 individuals, the layout fields set
// to 100 and loci 1..100, two alleles at most and K = 2; the records are reset before and after
// each test.
class InitialVarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_records();
    options.outfile = (dir / "out").string();
    options.numindiv = 1000;
    layout.numlocithd = 100;
    layout.numthdmk = 100;
    layout.mkl1 = 1;
    layout.mkl2 = 100;
    genotypes.maxnumallele = 2;
    set_k(2);
  }
  void TearDown() override { testing::reset_records(); }
  static void set_k(int32_t K) {
    context.numpop = K;
    context.cnumpop = std::to_string(K);
    // nprowcol of -1 leaves the table layout for InitialVar to choose; 0 or 1 is kept, as the
    // layout cases show.
    context.nprowcol = -1;
  }
  testing::TempDir dir;
};

TEST_F(InitialVarTest, RunFileNameAndScreenBanner) {
  set_k(12);
  ::testing::internal::CaptureStdout();
  InitialVar(10);
  const std::string screen = ::testing::internal::GetCapturedStdout();
  // The run name is outfile + "_K_" + K + "_R_" + run, here "_K_12_R_10".
  EXPECT_EQ(context.croutfile, options.outfile + "_K_12_R_10");
  EXPECT_EQ(context.Replicate, 10);
  const std::string dashes(44, '-');
  EXPECT_EQ(screen, "\n" + dashes + "\nML clustering : K = 12, Replicate run = 10\n" + dashes +
                        "\nInitialising variables for ML clustering analysis\n");
}

TEST_F(InitialVarTest, SkipLevelDecidesWhichOldOutputsGo) {
  struct Case {
    int32_t skip;
    bool result_kept, checkpoint_kept;
  };
  // skip 0 deletes the report and both checkpoints, 1 keeps only the checkpoints, 2 keeps all of
  // them; the .Log file survives every level.
  for (const Case c : {Case{0, false, false}, Case{1, false, true}, Case{2, true, true}}) {
    const std::string run = options.outfile + "_K_2_R_1";
    const std::vector<std::string> checkpoint = {run + ".MidResult", run + ".MidResult1"};
    testing::write_file(run, "old report");
    for (const std::string& f : checkpoint) testing::write_file(f, "old checkpoint");
    testing::write_file(run + ".Log", "log");  // never deleted here
    options.skip = c.skip;
    InitialVar(1);
    EXPECT_EQ(fs::exists(run), c.result_kept) << c.skip;
    for (const std::string& f : checkpoint) EXPECT_EQ(fs::exists(f), c.checkpoint_kept) << c.skip;
    EXPECT_TRUE(fs::exists(run + ".Log"));
  }
  // Nothing to delete is no error.
  options.skip = 0;
  // Run 2 has no old files, so the deletion step finds nothing and must not stop the program.
  InitialVar(2);
}

TEST_F(InitialVarTest, AnOldOutputThatCannotBeDeletedStopsTheProgram) {
  const std::string run = options.outfile + "_K_2_R_1";
  // A non-empty directory standing at the report's name cannot be removed as a file, which forces
  // the deletion error.
  fs::create_directories(fs::path(run) / "inside");
  options.skip = 1;
  testing::expect_fatal_stop([] { InitialVar(1); },
                             "Error deleting file " + run + "!\nIt is probably in use.",
                             "InitialVar");
}

TEST_F(InitialVarTest, LayoutOfTheFrequencyTable) {
  struct Case {
    int32_t K, alleles, numlocithd, before, expected;
  };
  // 1000 individuals, K = 2: 772 alleles give t = 998.8 < 1000 (layout 1), 773 give 1000.1.
  for (const Case c : {Case{2, 772, 100, -1, 1}, Case{2, 773, 100, -1, 0},
                       Case{2, 772, 2000, -1, -1}, Case{1000, 772, 100, -1, 1},
                       Case{7, 3, 100, -1, 0}, Case{2, 773, 100, 1, 1}, Case{2, 772, 100, 0, 0}}) {
    set_k(c.K);
    // With before set to 1 or 0 the earlier layout stays: 773 alleles would otherwise choose 0,
    // and 772 would choose 1.
    context.nprowcol = c.before;
    genotypes.nallallele = c.alleles;
    // Setting numlocithd to 2000 with 772 alleles leaves nprowcol at -1.
    layout.numlocithd = c.numlocithd;
    InitialVar(1);
    EXPECT_EQ(context.nprowcol, c.expected) << c.K << " " << c.alleles << " " << c.numlocithd;
    // The table is shaped by the layout: cluster index first only for layout 1.
    const Array2<float>& P = clusters.AlleleP;
    if (c.expected == 1) {
      EXPECT_EQ(P.extent1(), c.K);
      EXPECT_EQ(P.extent2(), c.alleles);
    } else {
      EXPECT_EQ(P.extent1(), c.alleles);
      EXPECT_EQ(P.extent2(), c.K);
    }
  }
}

TEST_F(InitialVarTest, PerRunArraysAreRemadeAndFirstRunArraysKept) {
  genotypes.nallallele = 10;
  genotypes.numloci3 = 0;
  options.AllSNP = 1;
  // All-SNP data without numloci3 loci: the arrays are sized by nallallele and K, moveindgtype
  // spans 1..100, and the block move lists stay unallocated.
  InitialVar(1);
  EXPECT_EQ(clusters.allelecnt.extent1(), 10);
  EXPECT_EQ(clusters.allelecnt.extent2(), 2);
  EXPECT_EQ(clusters.numgene3.size(), 0);
  EXPECT_EQ(partition.clustersize.size(), 2);
  EXPECT_EQ(partition.Fst.size(), 2);
  EXPECT_EQ(partition.Fis.size(), 2);
  EXPECT_EQ(clusters.logfre.extent1(), 10);
  EXPECT_EQ(clusters.logfre.extent2(), 2);
  EXPECT_EQ(clusters.allelefm.size(), 10);
  EXPECT_EQ(moves.indallele.size(), 10);
  EXPECT_EQ(moves.moveindgtype.lo(), 1);
  EXPECT_EQ(moves.moveindgtype.size(), 100);
  EXPECT_FALSE(moves.k3n1la.allocated());
  EXPECT_FALSE(moves.indgene.allocated());

  // The next K: per-run arrays follow K, clusterlogl restarts at 0, the cache keeps its shape.
  partition.clusterlogl.fill(-5.0);
  // logfre and allelefre are given odd shapes so the next call shows that logfre keeps its 10 x 3
  // shape while allelefre is released.
  clusters.logfre.resize(1, 10, 1, 3);
  admixture.allelefre.resize(1, 2, 1, 10);
  set_k(4);
  InitialVar(1);
  EXPECT_EQ(clusters.allelecnt.extent2(), 4);
  EXPECT_EQ(partition.clusterlogl.size(), 4);
  // The values filled with -5 before the call must come back as K zeros.
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(partition.clusterlogl(k), 0.0);
  EXPECT_EQ(clusters.logfre.extent2(), 3);
  EXPECT_FALSE(admixture.allelefre.allocated());
}

TEST_F(InitialVarTest, GeneralDataGetTheBlockMoveLists) {
  genotypes.nallallele = 12;
  genotypes.numloci3 = 2;
  genotypes.maxnumallele = 4;
  options.AllSNP = 0;
  // General data with two numloci3 loci and up to four alleles get numgene3 as 2 x 2, 200-entry
  // k3n1la and k3n1ln lists and indgene, but no moveindgtype.
  InitialVar(1);
  EXPECT_EQ(clusters.numgene3.extent1(), 2);
  EXPECT_EQ(clusters.numgene3.extent2(), 2);
  EXPECT_EQ(moves.k3n1la.size(), 200);
  EXPECT_EQ(moves.k3n1ln.size(), 200);
  EXPECT_EQ(moves.indgene.size(), 100);
  EXPECT_EQ(moves.indgene2.extent1(), 2);
  EXPECT_FALSE(moves.moveindgtype.allocated());
}

}  // namespace
}  // namespace grelvantor
