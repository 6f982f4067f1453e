// The SNP layouts 3 (byte rows), 4 (.ped) and 5 (.bed) read by ReadData, against the simulated
// sample's known genotypes, for whole and partial slices and with threads; their errors; and the
// real HapMap .bed file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "genotype/genotype.h"
#include "genotype/packed.h"
#include "reader_fixture.h"
#include "support/fatal_capture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::configure_reader;
using testing::SimSample;
using testing::TempDir;

class SnpLayouts : public testing::ReaderTest {};

// Writes the sample in the given layout and returns its path; any form other than 3 and 4 writes a
// .bed file.
std::filesystem::path write_sample(const SimSample& s, int form, const TempDir& dir) {
  switch (form) {
    case 3: testing::write_layout3(s, dir / "g.bin"); return dir / "g.bin";
    case 4: testing::write_ped(s, dir / "g.ped"); return dir / "g.ped";
    default: testing::write_bed(s, dir / "g.bed"); return dir / "g.bed";
  }
}

// ReadData with stdout captured; returns what process 0 printed.
std::string read_quietly() {
  ::testing::internal::CaptureStdout();
  // ReadData prints only on process 0, so other processes return an empty string.
  ReadData();
  return ::testing::internal::GetCapturedStdout();
}

// Three layouts, six rank/size slices (1 + 2 + 3) and two thread counts make 36 reads, each from a
// freshly configured reader.
TEST_F(SnpLayouts, EverySliceOfEveryLayoutHoldsTheKnownGenotypes) {
  // 37 individuals (not a multiple of 4), 83 loci (not a multiple of 4 or 16), monomorphic loci.
  testing::SimSpec spec;
  spec.numindiv = 37;
  spec.numloci = 83;
  spec.monomorphic = 0.15;
  spec.seed = 11;
  const SimSample s = testing::simulate_snp_sample(spec);
  TempDir dir;
  for (int form : {3, 4, 5}) {
    const auto path = write_sample(s, form, dir);
    // Slices of one, two and three processes (uneven), read by one process each time.
    for (int size : {1, 2, 3}) {
      for (int rank = 0; rank < size; ++rank) {
        for (int threads : {1, 3}) {
          SCOPED_TRACE(::testing::Message() << "layout " << form << " slice " << rank << "/" << size
                                            << " threads " << threads);
          configure_reader(form, s.numindiv, s.numloci, path, dir.path());
          // configure_reader slices by the real process layout; overriding the slice here lets a
          // single process read each part of a 2- or 3-way split in turn.
          testing::set_slice(s.numloci, rank, size);
          layout.ompthd = threads;
          // The bounds are taken before reading because ReadData compacts the slice: afterwards
          // mkl3 holds the old last slot and mkl2 the last polymorphic one.
          const int32_t first = layout.mkl1, last = layout.mkl2;
          read_quietly();
          EXPECT_EQ(layout.mkl3, last);
          testing::expect_store_matches(s, s.codes);
          for (int32_t l = first; l <= last; ++l) {
            // numallele2 is indexed by original locus, not by compacted slot, so it is checked
            // over the uncompacted range.
            EXPECT_EQ(genotypes.numallele2(l), s.polymorphic(l) ? 2 : 1) << "locus " << l;
          }
          // The .ped file supplies its own individual labels, while layouts 3 and 5 get generated
          // ones, which the test expects in the form "X7".
          const std::string label = form == 4 ? "Ind7" : "X7";
          EXPECT_EQ(sample.IndivID[6], label);
          EXPECT_EQ(genotypes.rawsnpid(1)[0], '1');
          EXPECT_EQ(genotypes.rawsnpid(2)[0], '2');
        }
      }
    }
  }
}

TEST_F(SnpLayouts, SummaryFiguresOfOneProcess) {
  // The summary figures and mkl2 are checked as whole-data values, which a single process holds
  // only when it reads every locus.
  if (par_size() != 1) GTEST_SKIP();
  testing::SimSpec spec;
  spec.numindiv = 12;
  spec.numloci = 40;
  spec.monomorphic = 0.3;
  const SimSample s = testing::simulate_snp_sample(spec);
  TempDir dir;
  configure_reader(5, s.numindiv, s.numloci, write_sample(s, 5, dir), dir.path());
  read_quietly();
  int64_t mono = 0;
  for (int64_t l = 1; l <= s.numloci; ++l) mono += s.polymorphic(l) ? 0 : 1;
  // At least one monomorphic locus is needed so that markers(1), the lowest allele count, is 1
  // rather than 2.
  ASSERT_GT(mono, 0);
  EXPECT_EQ(genotypes.markers(1), 1);
  EXPECT_EQ(genotypes.markers(2), 2);
  EXPECT_EQ(genotypes.markers(3), 2 * s.numloci - mono);
  EXPECT_EQ(genotypes.markers(4), mono);
  // With one process the slice starts at slot 1, so the last kept slot equals the number of
  // polymorphic loci.
  EXPECT_EQ(layout.mkl2, s.numloci - mono);
}

TEST_F(SnpLayouts, OneLocusRows) {
  // Layout 3 with a single locus: one byte per row, its high bit pairs ignored.
  TempDir dir;
  std::string rows = {'\xF8', '\x01', '\x02', '\x03'};  // copies 0 (+junk), 1, 2, missing
  testing::write_file(dir / "one.bin", rows);
  configure_reader(3, 4, 1, dir / "one.bin", dir.path());
  read_quietly();
  const int expected3[4] = {2, 3, 1, 0};
  // With one locus, each individual's first word holds a single 2-bit code in its lowest bits,
  // read here as the whole word.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(genotypes.IndivGtype2(0, i), expected3[i - 1]);
  // The copies differ among the individuals, so the locus counts two alleles and survives
  // compaction.
  EXPECT_EQ(genotypes.numallele(1), 2);

  // Layout 5: the SNP-major header; 5 individuals, so the row's second byte has unused pairs.
  std::string bed = {'\x6C', '\x1B', '\x01'};
  bed += static_cast<char>(0b11100100);  // individuals 1-4: 00 01 10 11
  bed += static_cast<char>(0b11111110);  // individual 5: 10, then junk
  testing::write_file(dir / "one.bed", bed);
  configure_reader(5, 5, 1, dir / "one.bed", dir.path());
  read_quietly();
  // Pairs map as 00→1, 01→0, 10→3, 11→2, the same mapping the HapMap decode uses below; individual
  // 5's pair 10 gives 3.
  const int expected5[5] = {1, 0, 3, 2, 3};
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(genotypes.IndivGtype2(0, i), expected5[i - 1]);
}

TEST_F(SnpLayouts, PedAllelePairs) {
  // (1,1) 1; (2,2) 2; (1,2) and (2,1) 3; (0,0), (0,1), (2,0), (3,3) missing. Pairs whose codes
  // merely add up to 3 without being 1 and 2 are missing too: (0,3), (-1,4), (4,-1).
  TempDir dir;
  const std::string pairs = " 1 1 2 2 1 2 2 1 0 0 0 1 2 0 3 3 0 3 -1 4 4 -1";
  const int expected[11] = {1, 2, 3, 3, 0, 0, 0, 0, 0, 0, 0};
  // The first six fields are family 1, label "a", two parents, sex and phenotype; the 22 values
  // after them form the pairs of 11 loci.
  testing::write_file(dir / "p.ped", "1 a 0 0 1 -9" + pairs + "\n");
  configure_reader(4, 1, 11, dir / "p.ped", dir.path());
  read_quietly();
  // The compaction may move loci: read each slot through snploc.
  for (int slot = 1; slot <= layout.mkl2; ++slot) {
    const int locus = genotypes.snploc(slot);
    // mkl1 is 1 on a single full slice, so slot s is stored at code position s − 1 of the packed
    // column.
    EXPECT_EQ(packed::code_in(genotypes.IndivGtype2.column(1), slot - 1), expected[locus - 1]) << locus;
  }
}

TEST_F(SnpLayouts, PedRecordsAcrossLinesWithTabsCommasAndCarriageReturns) {
  TempDir dir;
  testing::write_file(dir / "p.ped",
                      "7\t  Alice 0 0 1 -9 1 1\r\n2 2 1 2\r\n"  // record continued on a new line
                      "8,\"Bob\",0,0,2,1,2,2,1,1,0,0 extra values skipped\n");
  // Two individuals at 3 loci; the first record's genotypes continue onto its second line, and the
  // second record's trailing words are skipped.
  configure_reader(4, 2, 3, dir / "p.ped", dir.path());
  read_quietly();
  EXPECT_EQ(sample.IndivID[0], "Alice");
  EXPECT_EQ(sample.IndivID[1], "Bob");
  // Locus 1: 1 and 2 (polymorphic); locus 2: 2 and 1; locus 3: 3 and missing.
  EXPECT_EQ(layout.mkl2, 3);
  const uint32_t w1 = static_cast<uint32_t>(genotypes.IndivGtype2(0, 1));
  const uint32_t w2 = static_cast<uint32_t>(genotypes.IndivGtype2(0, 2));
  // Codes take 2 bits each, slot 1 lowest, so the mask 0x3F keeps three slots; for individual 1, 1
  // + 2·4 + 3·16 = 57.
  EXPECT_EQ(w1 & 0x3Fu, 1u | (2u << 2) | (3u << 4));
  EXPECT_EQ(w2 & 0x3Fu, 2u | (1u << 2) | (0u << 4));
}

TEST_F(SnpLayouts, BadInputStopsWithAClearMessage) {
  TempDir dir;
  struct Case {
    int form;
    std::string content;
    int32_t N, L;
    std::string message;
  };
  // The messages quote the path as given, so the expected strings are built from the same path
  // strings.
  const std::string ped = (dir / "b.ped").string();
  const std::string bin = (dir / "b.bin").string();
  const std::string bed = (dir / "b.bed").string();
  const std::vector<Case> cases = {
      {4, "FAM a 0 0 1 -9 1 1\n", 1, 1,
       "\nError in reading data for individual=1 in file " + ped +
           ": the family identifier \"FAM\" is not an integer."},
      {4, "1 a 0 0 1 -9 1 1\n2 b 0 0 1 -9 A C\n", 2, 1,
       "\nError in reading data for individual=2 in file " + ped +
           ": the allele code \"A\" at locus 1 is not an integer from -128 to 127."},
      {4, "1 a 0 0 1 -9 1 1\n2 b 0 0 1 -9 300 1\n", 2, 1,
       "\nError in reading data for individual=2 in file " + ped +
           ": the allele code \"300\" at locus 1 is not an integer from -128 to 127."},
      {4, "1 a 0 0 1 -9 1 1 2\n", 1, 2,
       "\nError in reading data for individual=1 in file " + ped + ": the file ends within the record."},
      {3, std::string(5, '\0'), 3, 9,
       "\nError in reading data file, " + bin + ", row of individual 2: the file ends too early!"},
      // A .bed must have exactly the size of its counts; the message says what its size means.
      {5, std::string("\x6C\x1B\x01\0", 4), 5, 2,
       "\nError in reading data file, " + bed +
           ": it has 4 bytes, but 5 individuals (rows of 2 bytes) and 2 loci need 3 + 2 x 2 = 7 "
           "bytes. Its size is no whole number of rows for 2 loci. Its size is no whole number of "
           "rows of 2 bytes (5 individuals). Check numindiv and NumLoci!"},
      {5, std::string("\x6C\x1B\x01\0\0\0", 6), 5, 3,
       "\nError in reading data file, " + bed +
           ": it has 6 bytes, but 5 individuals (rows of 2 bytes) and 3 loci need 3 + 3 x 2 = 9 "
           "bytes. With 3 loci its rows have 1 byte: 1 to 4 individuals. Its size is no "
           "whole number of rows of 2 bytes (5 individuals). Check numindiv and NumLoci!"},
  };
  for (const Case& c : cases) {
    const auto path = c.form == 4 ? dir / "b.ped" : (c.form == 3 ? dir / "b.bin" : dir / "b.bed");
    testing::write_file(path, c.content);
    configure_reader(c.form, c.N, c.L, path, dir.path());
    ::testing::internal::CaptureStdout();
    // Stdout is captured around the stop so that the progress text ReadData prints does not mix
    // into the test output.
    testing::expect_fatal_stop([] { ReadData(); }, c.message, "ReadData");
    ::testing::internal::GetCapturedStdout();
  }

  // A missing file is reported before any count check, with its full path in the message.
  configure_reader(5, 4, 4, dir / "absent.bed", dir.path());
  testing::expect_fatal_stop([] { ReadData(); },
                             "Data file, " + (dir / "absent.bed").string() + ", does not exist!",
                             "ReadData");
  configure_reader(3, 4, 4, dir / "b.bin", dir.path());
  // Population data is requested here for layout 3, which holds none, and the run stops with the
  // message below.
  options.PopDataQ = 1;
  testing::expect_fatal_stop(
      [] { ReadData(); },
      "Genotype file layout 3 holds no population data: PopDataQ and PopFlagQ must be 0 with it!",
      "ReadData");
}

// The real HapMap CEU + YRI sample: 120 individuals at 9305 SNPs, some monomorphic.
TEST_F(SnpLayouts, HapMapBedFile) {
  const std::filesystem::path bed = "/work/shared/data/hapmap-ceu-yri/snpassoc_hapmap_ceu_yri.bed";
  if (!std::filesystem::exists(bed)) GTEST_SKIP() << "HapMap data not present";
  const int32_t N = 120, L = 9305;
  // An independent decode of the file, straight from the byte layout.
  const std::string bytes = testing::read_file(bed);
  // Each SNP row holds four individuals per byte, rounded up: 120 individuals take (119 / 4) + 1 =
  // 30 bytes.
  const int64_t B5 = (N - 1) / 4 + 1;
  // The 3-byte header plus one row per locus: 3 + 9305 × 30 = 279153 bytes.
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), 3 + L * B5);
  SimSample truth;
  truth.numindiv = N;
  truth.numloci = L;
  truth.codes.resize(static_cast<size_t>(N) * L);
  // Maps each 2-bit .bed value to the store's code; value 01 becomes 0, the code used for missing
  // genotypes.
  const int map[4] = {1, 0, 3, 2};
  for (int64_t l = 1; l <= L; ++l) {
    for (int64_t i = 1; i <= N; ++i) {
      // Individual i sits in byte (i − 1) / 4 of its locus row, at bit shift 2 × ((i − 1) mod 4);
      // individual 6 at locus 1 is byte 3 + 1 = 4, shift 2.
      const auto byte = static_cast<unsigned char>(bytes[static_cast<size_t>(3 + (l - 1) * B5 + (i - 1) / 4)]);
      // The truth codes are laid out by individual, then locus, matching how expect_store_matches
      // indexes SimSample codes.
      truth.codes[static_cast<size_t>((i - 1) * L + (l - 1))] =
          static_cast<uint8_t>(map[(byte >> (2 * ((i - 1) % 4))) & 3]);
    }
  }
  int64_t mono = 0;
  for (int64_t l = 1; l <= L; ++l) mono += truth.polymorphic(l) ? 0 : 1;
  ASSERT_GT(mono, 0);

  TempDir dir;
  configure_reader(5, N, L, bed, dir.path());
  layout.ompthd = 2;
  const std::string screen = read_quietly();
  testing::expect_store_matches(truth, truth.codes);
  EXPECT_EQ(sample.IndivID[119], "X120");
  // The compacted count, the monomorphic total and the screen line are checked only on one
  // process, where the slice covers every locus and process 0 prints.
  if (par_size() == 1) {
    EXPECT_EQ(layout.mkl2, L - mono);
    EXPECT_EQ(genotypes.markers(4), mono);
    EXPECT_NE(screen.find("  Number monomorphic loci            " + std::to_string(mono) + "\n"),
              std::string::npos);
  }
  // The stream file holds the compacted store.
  EXPECT_EQ(testing::read_file(options.snpgfile).size(),
            4u * static_cast<size_t>(genotypes.IndivGtype2.extent1()) * N);
}

}  // namespace
}  // namespace grelvantor
