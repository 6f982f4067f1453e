// The genotype reader on 1, 2 and 3 processes: each process holds its own slice, compacted on
// its own, and all agree on the allele statistics of the whole data.
#include <gtest/gtest.h>

#include <filesystem>

#include "genotype/genotype.h"
#include "reader_fixture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::configure_reader;
using testing::SimSample;

// A directory shared by all processes (rank 0 names it, everyone uses it), removed at the end.
struct SharedDir {
  std::filesystem::path path;
  SharedDir() {
    std::vector<int32_t> id = {static_cast<int32_t>(::getpid())};
    par_broadcast(std::span<int32_t>(id));
    path = std::filesystem::temp_directory_path() / ("grelvantor_reader_mpi_" + std::to_string(id[0]));
    if (par_rank() == 0) std::filesystem::create_directories(path);
    par_barrier();
  }
  ~SharedDir() {
    par_barrier();
    if (par_rank() == 0) std::filesystem::remove_all(path);
  }
};

class ReaderCollective : public testing::ReaderTest {};

// Reads one sample in layouts 3, 4 and 5 on every process and checks slices and statistics.
void check_sample_over_processes(const testing::SimSpec& spec) {
  const SimSample s = testing::simulate_snp_sample(spec);
  int64_t mono = 0;
  for (int64_t l = 1; l <= s.numloci; ++l) mono += s.polymorphic(l) ? 0 : 1;
  SharedDir dir;
  if (par_rank() == 0) {
    testing::write_layout3(s, dir.path / "g.bin");
    testing::write_ped(s, dir.path / "g.ped");
    testing::write_bed(s, dir.path / "g.bed");
  }
  par_barrier();
  for (int form : {3, 4, 5}) {
    SCOPED_TRACE(::testing::Message() << "layout " << form << ", " << s.numloci << " loci on "
                                      << par_size() << " processes");
    const auto file = dir.path / (form == 3 ? "g.bin" : form == 4 ? "g.ped" : "g.bed");
    configure_reader(form, s.numindiv, s.numloci, file, dir.path);
    layout.ompthd = 2;
    const int32_t first = layout.mkl1;
    const int32_t last = layout.mkl2;
    ::testing::internal::CaptureStdout();
    ReadData();
    const std::string screen = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(layout.mkl1, first);
    EXPECT_EQ(layout.mkl3, last);
    testing::expect_store_matches(s, s.codes);
    // The whole data's figures, the same on every process.
    EXPECT_EQ(genotypes.markers(1), mono > 0 ? 1 : 2);
    EXPECT_EQ(genotypes.markers(2), mono < s.numloci ? 2 : 1);
    EXPECT_EQ(genotypes.markers(3), 2 * s.numloci - mono);
    EXPECT_EQ(genotypes.markers(4), mono);
    // Only process 0 writes to the screen.
    EXPECT_EQ(screen.empty(), par_rank() != 0);
    // Each process's own stream file.
    EXPECT_EQ(std::filesystem::file_size(options.snpgfile),
              4u * static_cast<uintmax_t>(genotypes.IndivGtype2.extent1()) * s.numindiv);
    par_barrier();
  }
}

TEST_F(ReaderCollective, SlicesAndStatisticsOverProcesses) {
  testing::SimSpec spec;
  spec.numindiv = 29;
  spec.numloci = 70;
  spec.monomorphic = 0.2;
  spec.seed = 5;
  check_sample_over_processes(spec);
}

TEST_F(ReaderCollective, FewerLociThanProcesses) {
  // With 3 processes the last one has an empty slice (mkl1 = mkl2 + 1).
  testing::SimSpec spec;
  spec.numindiv = 6;
  spec.numloci = 2;
  spec.monomorphic = 0;
  spec.missing = 0;
  check_sample_over_processes(spec);
}

TEST_F(ReaderCollective, FoldedLociAndNameCountsAreGathered) {
  // Layout 0 with general alleles: each process folded its own loci; afterwards every process
  // holds the list of all folded loci and every locus's name count.
  SharedDir dir;
  configure_reader(0, 4, 9, dir.path / "x", dir.path);
  options.AllSNP = 0;
  genotypes.numallele.resize(layout.mkl1, layout.mkl2);
  genotypes.numallele3.resize(layout.mkl1, layout.mkl2);
  for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    genotypes.numallele3(l) = static_cast<int16_t>(l % 3 == 0 ? 125 + l : l);  // 3, 6, 9 fold
  }
  reader::fold_allele_counts();
  layout.mkl3 = layout.mkl2;
  const auto stats = reader::gather_allele_statistics();
  if (par_size() > 1) {
    EXPECT_EQ(genotypes.locus128, (std::vector<int32_t>{3, 6, 9}));
    EXPECT_EQ(genotypes.nlocus128, 3);
    ASSERT_EQ(genotypes.numallele3.size(), 9);
    for (int32_t l = 1; l <= 9; ++l) EXPECT_EQ(genotypes.numallele3(l), l % 3 == 0 ? 125 + l : l);
  }
  // numallele: 1, 2, 127, 4, 5, 127, 7, 8, 127.
  EXPECT_EQ(stats[0], 1);
  EXPECT_EQ(stats[1], 127);
  EXPECT_EQ(stats[2], 1 + 2 + 4 + 5 + 7 + 8 + 3 * 127);
  EXPECT_EQ(stats[3], 1);
}

}  // namespace
}  // namespace grelvantor
