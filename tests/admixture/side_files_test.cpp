// The side files of the steps after the estimate: the individual-by-locus admixture file (worked
// shares, run-length coding, compacted and missing loci, genotypes with one allele missing) and
// the locus F-statistics part file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admixture/admixture_finish_internal.h"
#include "admixture/finish_fixture.h"
#include "common/admixture_result.h"
#include "common/genotype_store.h"
#include "common/output_file.h"
#include "freqmodel/fixture.h"
#include "likelihood/likelihood.h"
#include "run/text.h"
#include "support/fatal_capture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

std::string write_file_of_run(const testing::TempDir& dir) {
  context.croutfile = (dir / "run_K_2_R_1").string();
  ::testing::internal::CaptureStdout();
  write_locus_admixture();
  ::testing::internal::GetCapturedStdout();
  return testing::read_file(context.croutfile + ".IndLocAdmix");
}

// SNP data of five data loci, locus 3 monomorphic: the compaction moved locus 5 into slot 3.
// Individual 1: locus 1 heterozygous, 2 homozygous for allele 1, 4 missing, 5 homozygous for
// allele 2. Cluster 1 of the estimate has allele counts (30, 10) at every slot, cluster 2
// (10, 30); the final labels swap them.
void compacted_snp_run(int32_t K, const std::vector<float>& q1) {
  freqtest::Dataset d;
  d.snp = true;
  d.n = 2;
  d.loci = 4;
  d.numallele.assign(4, 2);
  d.code = {3, 1, 2, 0, /* individual 2 */ 1, 3, 3, 2};
  freqtest::install(d, 1, 4);
  options.NumLoci = 5;
  options.cnumloci = "5";
  layout.mkl3 = 5;
  genotypes.numallele2.resize(1, 5);
  genotypes.snploc.resize(1, 5);
  const std::vector<int32_t> alleles = {2, 2, 1, 2, 2}, slot = {1, 2, 5, 4, 3};
  for (int32_t L = 1; L <= 5; ++L) {
    genotypes.numallele2(L) = static_cast<int8_t>(alleles[static_cast<size_t>(L - 1)]);
    genotypes.snploc(L) = slot[static_cast<size_t>(L - 1)];
  }
  std::vector<std::vector<float>> cols = {q1, std::vector<float>(static_cast<size_t>(K), 1.0f / static_cast<float>(K))};
  testing::set_result(K, cols, {1, 1});
  admixture.allelefre.resize(1, K, 1, 8);
  for (int32_t k = 1; k <= K; ++k)
    for (int32_t a = 1; a <= 8; ++a) admixture.allelefre(k, a) = (a % 2 == 1) == (k == 1) ? 30.0 : 10.0;
  admixture.clusterorder.resize(1, K);
  for (int32_t k = 1; k <= K; ++k) admixture.clusterorder(k) = K + 1 - k;
}

TEST(LocusAdmixtureFile, WorkedSharesOfCompactedSnpData) {
  testing::TempDir dir;
  compacted_snp_run(2, {0.8f, 0.2f});
  const std::vector<std::string> lines = testing::lines_of(write_file_of_run(dir));
  ASSERT_EQ(lines.size(), 2u + 2 * 5);
  EXPECT_EQ(lines[0], "Individual (Column 1) and locus (Column 2) admixture proportions (pop 1-2)*1000");
  EXPECT_EQ(lines[1].size(), 104u);
  EXPECT_EQ(lines[1], "  NOTE: Admixture=0 for all parental populations at a monomorphic locus or a locus with missing genotype");
  // w0 = (0.8^0.75, 0.2^0.75). Heterozygote: w0 normalised. Homozygote of allele 1: the
  // frequencies 0.25 (final cluster 1) and 0.75 weigh w0; of allele 2 the reverse.
  EXPECT_EQ(lines[2], "1 1 739 261");
  EXPECT_EQ(lines[3], "1 2 485 515");
  EXPECT_EQ(lines[4], "1 3 0 0");  // monomorphic in the data
  EXPECT_EQ(lines[5], "1 4 0 0");  // missing genotype
  EXPECT_EQ(lines[6], "1 5 895 105");
  EXPECT_EQ(lines[7], "2 1 250 750");
  EXPECT_FALSE(clusters.AlleleP.allocated());
}

TEST(LocusAdmixtureFile, TenClustersAreRunLengthCoded) {
  testing::TempDir dir;
  compacted_snp_run(10, {0, 0, 0, 0.5f, 0.5f, 0, 0, 0, 0, 0});
  const std::vector<std::string> lines = testing::lines_of(write_file_of_run(dir));
  EXPECT_EQ(lines[0], "Individual (Column 1) and locus (Column 2) admixture proportions (pop 1-10)*1000");
  EXPECT_EQ(lines[2], "1 1 3*0 2*500 5*0");
  EXPECT_EQ(lines[4], "1 3 10*0");
  // Individual 2, equal proportions, homozygous for allele 1: frequency 0.75 in the final
  // cluster 10, 0.25 elsewhere.
  EXPECT_EQ(lines[7], "2 1 9*83 250");
}

TEST(LocusAdmixtureFile, NineClustersWriteEveryValue) {
  testing::TempDir dir;
  compacted_snp_run(9, {0, 0, 0, 0.5f, 0.5f, 0, 0, 0, 0});
  const std::vector<std::string> lines = testing::lines_of(write_file_of_run(dir));
  EXPECT_EQ(lines[2], "1 1 0 0 0 500 500 0 0 0 0");
}

TEST(LocusAdmixtureFile, MultiAllelicLociAndAMissingCopy) {
  // Locus 1: three alleles, individual 1 carries (0, 2): its known allele counts once. Locus 2:
  // two alleles, heterozygous.
  testing::TempDir dir;
  freqtest::Dataset d;
  d.snp = false;
  d.n = 1;
  d.loci = 2;
  d.numallele = {3, 2};
  d.pair = {{0, 2}, {1, 2}};
  freqtest::install(d, 1, 2);
  genotypes.numallele2.resize(1, 2, 3);
  genotypes.numallele2(2) = 2;
  testing::set_result(2, {{0.5f, 0.5f}}, {1});
  admixture.allelefre.resize(1, 2, 1, 5);
  const double counts[2][5] = {{10, 30, 60, 5, 5}, {50, 25, 25, 5, 5}};
  for (int32_t k = 1; k <= 2; ++k)
    for (int32_t a = 1; a <= 5; ++a) admixture.allelefre(k, a) = counts[k - 1][a - 1];
  admixture.numgene.resize(1, 1, 1, 2);
  admixture.numgene(1, 1) = 100.0;
  admixture.numgene(1, 2) = 100.0;
  admixture.clusterorder.resize(1, 2);
  admixture.clusterorder(1) = 1;
  admixture.clusterorder(2) = 2;
  const std::vector<std::string> lines = testing::lines_of(write_file_of_run(dir));
  // Allele 2 at frequencies 0.30 and 0.25 with equal weights: 0.3/0.55 and 0.25/0.55.
  EXPECT_EQ(lines[2], "1 1 545 455");
  EXPECT_EQ(lines[3], "1 2 500 500");
}

TEST(LocusAdmixtureFile, SizeBoundCoversTheFile) {
  testing::TempDir dir;
  compacted_snp_run(10, {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
  const std::string text = write_file_of_run(dir);
  EXPECT_LE(static_cast<int64_t>(text.size()), locus_admixture_size_bound(2, 5, 10));
  EXPECT_EQ(locus_admixture_size_bound(1000, 100000, 3),
            79 + 1 + 104 + 1 + 100000LL * 2893 + 1000LL * 488895 + 100000000LL * 17);
}

// The file was asked for: a write that fails (a full disk) stops the run with the file's name,
// and nothing is left under the name.
TEST(LocusAdmixtureFile, AFailedWriteStopsTheRun) {
  testing::TempDir dir;
  compacted_snp_run(2, {0.8f, 0.2f});
  context.croutfile = (dir / "run_K_2_R_1").string();
  const std::string name = context.croutfile + ".IndLocAdmix";
  set_output_failure_for_tests(".IndLocAdmix");
  ::testing::internal::CaptureStdout();
  testing::expect_fatal_stop([] { write_locus_admixture(); },
                             "Error writing file " + name +
                                 "!\nThe disk may be full. No result file of this run is left in place.",
                             "ComputeQ");
  ::testing::internal::GetCapturedStdout();
  set_output_failure_for_tests("");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LocusFstatFiles, OneLinePerDataLocusWithTheStatisticsOfItsSlot) {
  testing::TempDir dir;
  const freqtest::Dataset d = freqtest::random_snp(40, 4, 0.05, 3);
  freqtest::install(d, 1, 4);
  freqtest::setup_run(3, 0);
  freqtest::random_partition(3, 5);
  options.NumLoci = 5;
  layout.mkl3 = 5;
  genotypes.numallele2.resize(1, 5);
  genotypes.snploc.resize(1, 5);
  const std::vector<int32_t> alleles = {2, 2, 1, 2, 2}, slot = {1, 2, 5, 4, 3};
  for (int32_t L = 1; L <= 5; ++L) {
    genotypes.numallele2(L) = static_cast<int8_t>(alleles[static_cast<size_t>(L - 1)]);
    genotypes.snploc(L) = slot[static_cast<size_t>(L - 1)];
  }
  options.LocusFst = 1;
  context.croutfile = (dir / "run").string();
  ::testing::internal::CaptureStdout();
  locus_fstatistics();
  ::testing::internal::GetCapturedStdout();
  const std::vector<float> all_fis = partition.Fis.vec(), all_fst = partition.Fst.vec();
  const std::vector<std::string> lines = testing::lines_of(testing::read_file(dir / "run.F.0"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "3 1  0.0000  0.0000  0.0000  0.0000  0.0000  0.0000");
  for (int32_t L : {1, 2, 4, 5}) {
    std::vector<float> fis(3), fst(3);
    ComputeFST(slot[static_cast<size_t>(L - 1)], fis, fst);
    std::string expected = itod(L) + " 2";
    for (float v : fis) expected += format_real(static_cast<double>(v), "(F8.4)");
    for (float v : fst) expected += format_real(static_cast<double>(v), "(F8.4)");
    EXPECT_EQ(lines[static_cast<size_t>(L - 1)], expected);
  }
  // The run's statistics are those over all loci.
  std::vector<float> fis(3), fst(3);
  ComputeFST(0, fis, fst);
  EXPECT_EQ(all_fis, fis);
  EXPECT_EQ(all_fst, fst);
  // Without LocusFst no part file.
  options.LocusFst = 0;
  std::filesystem::remove(dir / "run.F.0");
  ::testing::internal::CaptureStdout();
  locus_fstatistics();
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(std::filesystem::exists(dir / "run.F.0"));

  // A part file the report needs that cannot be written stops the run.
  options.LocusFst = 1;
  set_output_failure_for_tests(".F.0");
  ::testing::internal::CaptureStdout();
  testing::expect_fatal_stop([] { locus_fstatistics(); },
                             "Error writing file " + (dir / "run.F.0").string() +
                                 "!\nThe disk may be full. No result file of this run is left in place.",
                             "ComputeQ");
  ::testing::internal::GetCapturedStdout();
  set_output_failure_for_tests("");
  EXPECT_FALSE(std::filesystem::exists(dir / "run.F.0"));
}

}  // namespace
}  // namespace grelvantor
