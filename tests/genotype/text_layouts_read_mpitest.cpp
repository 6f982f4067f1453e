// The text layouts read by ReadData on 1, 2 and 3 processes: every process converts its own
// slice, and the figures of the whole data (folded loci, name counts, allele statistics, the
// population indices) agree on all of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "genotype/genotype.h"
#include "multi_allelic_sample.h"
#include "reader_fixture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::configure_reader;

// A directory shared by all processes (rank 0 names it, everyone uses it), removed at the end.
struct SharedTextDir {
  std::filesystem::path path;
  SharedTextDir() {
    std::vector<int32_t> id = {static_cast<int32_t>(::getpid())};
    par_broadcast(std::span<int32_t>(id));
    path = std::filesystem::temp_directory_path() / ("grelvantor_text_mpi_" + std::to_string(id[0]));
    if (par_rank() == 0) std::filesystem::create_directories(path);
    par_barrier();
  }
  ~SharedTextDir() {
    par_barrier();
    if (par_rank() == 0) std::filesystem::remove_all(path);
  }
};

class TextLayoutCollective : public testing::ReaderTest {};

TEST_F(TextLayoutCollective, SnpSampleInLayouts0To2OverProcesses) {
  testing::SimSpec spec;
  spec.numindiv = 17;
  spec.numloci = 53;
  spec.monomorphic = 0.2;
  spec.seed = 13;
  const testing::SimSample s = testing::simulate_snp_sample(spec);
  const std::vector<uint8_t> codes0 = testing::layout0_codes(s);
  SharedTextDir dir;
  if (par_rank() == 0) {
    testing::write_layout0(s, dir.path / "g0.txt");
    testing::write_layout1(s, dir.path / "g1.txt");
    testing::write_layout2(s, dir.path / "g2.txt");
  }
  par_barrier();
  for (int form : {0, 1, 2}) {
    SCOPED_TRACE(::testing::Message() << "layout " << form << " on " << par_size() << " processes");
    configure_reader(form, s.numindiv, s.numloci, dir.path / ("g" + std::to_string(form) + ".txt"),
                     dir.path);
    ::testing::internal::CaptureStdout();
    ReadData();
    ::testing::internal::GetCapturedStdout();
    testing::expect_store_matches(s, form == 0 ? codes0 : s.codes);
    int64_t mono = 0;
    for (int64_t l = 1; l <= s.numloci; ++l) mono += s.polymorphic(l) ? 0 : 1;
    EXPECT_EQ(genotypes.markers(4), mono);
    EXPECT_EQ(genotypes.markers(3), 2 * s.numloci - mono);
    par_barrier();
  }
}

TEST_F(TextLayoutCollective, MultiAllelicLayout0OverProcesses) {
  const int32_t n = 70;
  const testing::MultiAllelicSample m = testing::multi_allelic_sample(n);
  SharedTextDir dir;
  if (par_rank() == 0) testing::write_file(dir.path / "m.txt", m.text);
  par_barrier();
  configure_reader(0, n, 4, dir.path / "m.txt", dir.path);
  options.AllSNP = 0;
  options.PopDataQ = 1;
  options.PopFlagQ = 1;
  options.IndivLocQ = 1;
  options.K_LOW = 2;
  ::testing::internal::CaptureStdout();
  ReadData();
  ::testing::internal::GetCapturedStdout();

  // The same on every process: the folded locus, the name counts of all loci (gathered when
  // there is more than one process), the statistics of the allele counts 6, 127, 0 and 1.
  EXPECT_EQ(genotypes.nlocus128, 1);
  EXPECT_EQ(genotypes.locus128, std::vector<int32_t>{2});
  if (par_size() > 1) {
    ASSERT_EQ(genotypes.numallele3.lo(), 1);
    ASSERT_EQ(genotypes.numallele3.hi(), 4);
    EXPECT_EQ(genotypes.numallele3(1), 6);
    EXPECT_EQ(genotypes.numallele3(2), 2 * n);
    EXPECT_EQ(genotypes.numallele3(3), 0);
    EXPECT_EQ(genotypes.numallele3(4), 1);
  }
  EXPECT_EQ(genotypes.markers(1), 0);
  EXPECT_EQ(genotypes.markers(2), 127);
  EXPECT_EQ(genotypes.markers(3), 6 + 127 + 0 + 1);
  EXPECT_EQ(genotypes.markers(4), 2);
  for (int32_t i = 1; i <= n; ++i) EXPECT_EQ(sample.source(i), testing::population_of(i)) << i;
  // Each process's own loci: the folded indices of locus 2, the one allele of locus 4.
  const bool has2 = layout.mkl1 <= 2 && 2 <= layout.mkl2;
  const bool has4 = layout.mkl1 <= 4 && 4 <= layout.mkl2;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t high = std::max(testing::fold(2 * i - 1), testing::fold(2 * i));
    if (has2) {
      EXPECT_EQ(genotypes.indivgtype(2, 2, i), high) << i;
    }
    if (has4) {
      EXPECT_EQ(genotypes.indivgtype(1, 4, i), 1) << i;
    }
  }
}

}  // namespace
}  // namespace grelvantor
