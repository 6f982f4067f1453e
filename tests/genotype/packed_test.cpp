// The 2-bit packed layout, unpacking after compaction, readgtype and the bytes of the SNP stream
// file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "genotype/genotype.h"
#include "genotype/packed.h"
#include "reader_fixture.h"
#include "support/fatal_capture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::configure_reader;
using testing::TempDir;

TEST(Packed, SlotsWordsAndMasks) {
  // Slot t occupies bits 2t and 2t+1; a code 2 or 3 in slot 15 sets the sign bit.
  uint32_t w = 0;
  for (int t = 0; t < 16; ++t) w = packed::set_slot(w, t, t % 4);
  for (int t = 0; t < 16; ++t) EXPECT_EQ(packed::get_slot(w, t), t % 4);
  EXPECT_EQ(w, 0xE4E4E4E4u);
  EXPECT_LT(static_cast<int32_t>(packed::set_slot(0, 15, 2)), 0);
  EXPECT_EQ(packed::set_slot(0xFFFFFFFFu, 3, 1), 0xFFFFFF7Fu);
  EXPECT_EQ(packed::word_of_offset(15), 0);
  EXPECT_EQ(packed::word_of_offset(16), 1);
  EXPECT_EQ(packed::slot_of_offset(17), 1);
  EXPECT_EQ(packed::last_word_index(0), 0);
  EXPECT_EQ(packed::last_word_index(16), 0);
  EXPECT_EQ(packed::last_word_index(17), 1);
  EXPECT_EQ(packed::tail_mask(0), 0u);
  EXPECT_EQ(packed::tail_mask(1), 3u);
  EXPECT_EQ(packed::tail_mask(16), 0xFFFFFFFFu);
  EXPECT_EQ(packed::slots_in_word(1, 20), 4);
  EXPECT_EQ(packed::slots_in_word(0, 20), 16);
  // Bit planes of the word E4E4E4E4 (slots cycle through codes 0, 1, 2, 3).
  EXPECT_EQ(packed::het_plane(w), 0x40404040u);
  EXPECT_EQ(packed::hom1_plane(w), 0x04040404u);
  EXPECT_EQ(packed::hom2_plane(w), 0x10101010u);
}

TEST(Packed, EvenBitsGatherTheLowAndHighBitsOfTheCodes) {
  EXPECT_EQ(packed::gather_even_bits(0xE4E4E4E4u), 0xAAAAu);  // codes 0 1 2 3 0 1 2 3 ...
  EXPECT_EQ(packed::gather_even_bits(0xE4E4E4E4u >> 1), 0xCCCCu);
  std::mt19937 rng(4);
  for (int k = 0; k < 200; ++k) {
    const uint32_t w = rng();
    uint32_t lo = 0, hi = 0;
    for (int t = 0; t < 16; ++t) {
      lo |= static_cast<uint32_t>(packed::get_slot(w, t) & 1) << t;
      hi |= static_cast<uint32_t>(packed::get_slot(w, t) >> 1) << t;
    }
    EXPECT_EQ(packed::gather_even_bits(w), lo) << w;
    EXPECT_EQ(packed::gather_even_bits(w >> 1), hi) << w;
  }
}

TEST(Packed, FileValueTranslations) {
  // Byte rows: copies of allele 1 (3 = missing) -> codes 2, 3, 1, 0.
  // SNP-major binary: 00 -> 1, 01 -> 0, 10 -> 3, 11 -> 2.
  const int rows[4] = {2, 3, 1, 0};
  const int bed[4] = {1, 0, 3, 2};
  for (uint32_t raw = 0; raw < 4; ++raw) {
    for (int t : {0, 7, 15}) {
      const uint32_t in = raw << (2 * t);
      EXPECT_EQ(packed::get_slot(packed::from_allele1_copies(in), t), rows[raw]);
      EXPECT_EQ(packed::get_slot(packed::from_snp_major(in), t), bed[raw]);
    }
  }
}

// A store of n loci for 3 individuals with pseudo-random codes; returns the codes.
std::vector<int> fill_store(int64_t n, uint32_t seed) {
  const int64_t NW = packed::last_word_index(n);
  genotypes.IndivGtype2.resize(0, NW, 1, 3, static_cast<int32_t>(0xFFFFFFFFu));  // junk above n
  std::mt19937 gen(seed);
  std::vector<int> codes(static_cast<size_t>(3 * n));
  for (int64_t i = 1; i <= 3; ++i) {
    for (int64_t off = 0; off < n; ++off) {
      const int c = static_cast<int>(gen() % 4);
      codes[static_cast<size_t>((i - 1) * n + off)] = c;
      packed::put_code(genotypes.IndivGtype2.column(i), off, c);
    }
  }
  return codes;
}

TEST(Retrivesnp, CompactedSliceKeepsItsWordCount) {
  // After compaction lowers mkl2, NW keeps its value; only slots up to the new mkl2 unpack.
  retrivesnp(-9);
  layout.mkl1 = 1;
  layout.mkl2 = 40;
  const std::vector<int> codes = fill_store(40, 9);  // NW = 2
  layout.mkl2 = 18;
  moves.moveindgtype.resize(1, 19, static_cast<int8_t>(-5));
  retrivesnp(3);
  for (int64_t l = 1; l <= 18; ++l) EXPECT_EQ(moves.moveindgtype(l), codes[static_cast<size_t>(80 + l - 1)]);
  EXPECT_EQ(moves.moveindgtype(19), -5);
}

class SnpStream : public testing::ReaderTest {};

// Writes the stream file of a store of N individuals and checks its bytes, then swaps the
// layouts through the file and back.
void check_stream_round_trip(int32_t N, int64_t n) {
  TempDir dir;
  configure_reader(5, N, static_cast<int32_t>(n), dir / "unused", dir.path());
  layout.mkl1 = 1;
  layout.mkl2 = static_cast<int32_t>(n);
  const int64_t NW = packed::last_word_index(n);
  genotypes.IndivGtype2.resize(0, NW, 1, N);
  std::mt19937 gen(static_cast<uint32_t>(N));
  for (auto& w : genotypes.IndivGtype2.vec()) w = static_cast<int32_t>(gen());
  const std::vector<int32_t> before = genotypes.IndivGtype2.vec();

  reader::write_snp_stream();
  EXPECT_EQ(genotypes.blksnp, reader::snp_block_size(NW, N));
  const std::string bytes = testing::read_file(options.snpgfile);
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), 4 * (NW + 1) * N);
  // Little-endian words, individual after individual.
  for (size_t k = 0; k < before.size(); ++k) {
    const uint32_t w = static_cast<uint32_t>(before[k]);
    for (int b = 0; b < 4; ++b) {
      ASSERT_EQ(static_cast<unsigned char>(bytes[4 * k + static_cast<size_t>(b)]), (w >> (8 * b)) & 255u);
    }
  }

  readgtype(1, "ComputeQ");
  EXPECT_FALSE(genotypes.IndivGtype2.allocated());
  for (int64_t i = 1; i <= N; ++i) {
    for (int64_t w = 0; w <= NW; ++w) {
      ASSERT_EQ(genotypes.indivgtype1(i, w), before[static_cast<size_t>((i - 1) * (NW + 1) + w)]);
    }
  }
  readgtype(2, "ComputeQ");
  EXPECT_FALSE(genotypes.indivgtype1.allocated());
  EXPECT_EQ(genotypes.IndivGtype2.vec(), before);
  EXPECT_EQ(genotypes.IndivGtype2.hi1(), NW);
}

TEST_F(SnpStream, BytesAndRoundTripForBlockShapes) {
  // Fewer than 4 individuals (one block); an exact multiple of the block; a remainder; a
  // block of 4 individuals forced by rows of more than 5,000,000 words is in the benchmark.
  check_stream_round_trip(3, 33);
  EXPECT_EQ(reader::snp_block_size(0, 3), 3);
  check_stream_round_trip(9, 5);
  EXPECT_EQ(reader::snp_block_size(9999999, 9), 4);
  EXPECT_EQ(reader::snp_block_size(4999999, 100), 4);  // 5,000,000 words per individual
  EXPECT_EQ(reader::snp_block_size(1249999, 100), 4);
  EXPECT_EQ(reader::snp_block_size(999, 100000), 5000);
}

TEST_F(SnpStream, ManyBlocksWithRemainder) {
  // 5,000,000 / 313 words = 15974 individuals per block: 2 full blocks and a remainder.
  check_stream_round_trip(40000, 5000);
}

TEST_F(SnpStream, MissingOrShortFileStopsTheCaller) {
  TempDir dir;
  configure_reader(5, 4, 16, dir / "unused", dir.path());
  genotypes.IndivGtype2.resize(0, 0, 1, 4);
  testing::expect_fatal_stop([] { readgtype(1, "Relatedness"); },
                             "Error in reading SNP genotype file, " + options.snpgfile +
                                 ": it is missing or shorter than the genotypes it should hold!",
                             "Relatedness");
  genotypes.IndivGtype2.resize(0, 0, 1, 4);
  testing::write_file(options.snpgfile, std::string(12, '\0'));  // 3 of 4 words
  testing::expect_fatal_stop([] { readgtype(1, "ComputeQ"); },
                             "Error in reading SNP genotype file, " + options.snpgfile +
                                 ": it is missing or shorter than the genotypes it should hold!",
                             "ComputeQ");
}

}  // namespace
}  // namespace grelvantor
