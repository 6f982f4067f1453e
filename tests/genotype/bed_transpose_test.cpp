// The word-wise transpose of .bed rows into packed words, against a plain byte-by-byte decode,
// for individual counts around the 4-per-byte and 32-per-chunk steps, short last words, groups
// that do not start the slice, chunk ranges split as threads split them; and whole reads of
// .bed files that span several row groups, with threads and slices.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "genotype/packed.h"
#include "genotype/reader_internal.h"
#include "reader_fixture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::configure_reader;
using testing::TempDir;

// The code of individual i (1-based) in a .bed row, decoded the plain way: 00 homozygote 1,
// 01 missing, 10 heterozygote, 11 homozygote 2.
int reference_code(const unsigned char* row, int64_t i) {
  static constexpr int kCodes[4] = {1, 0, 3, 2};
  return kCodes[(row[(i - 1) / 4] >> (2 * ((i - 1) % 4))) & 3];
}

TEST(BedTranspose, WordsEqualAPlainDecodeForEverySize) {
  struct Case {
    int64_t numindiv;
    int64_t n;             // slice length
    int64_t first_offset;  // of the group
    int64_t rows;          // in the group
  };
  const Case cases[] = {
      {1, 1, 0, 1},      {3, 5, 0, 5},      {4, 16, 0, 16},    {5, 17, 0, 17},
      {15, 33, 16, 17},  {16, 40, 32, 8},   {17, 64, 16, 48},  {31, 100, 96, 4},
      {32, 31, 0, 31},   {33, 48, 0, 48},   {63, 200, 64, 64}, {64, 16, 0, 16},
      {65, 70, 64, 6},   {97, 19, 0, 19},   {130, 300, 256, 44},
  };
  std::mt19937_64 gen(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.numindiv << " individuals, slice " << c.n
                                      << ", rows " << c.first_offset << "+" << c.rows);
    const int64_t row_bytes = (c.numindiv - 1) / 4 + 1;
    // Random bytes: all four codes, and junk in the unused pairs of the last byte of a row.
    std::vector<unsigned char> bytes(static_cast<size_t>(c.rows * row_bytes + 8));
    for (auto& b : bytes) b = static_cast<unsigned char>(gen());
    const reader::BedRowGroup group{bytes.data(), row_bytes, c.first_offset, c.rows};
    const int64_t NW = packed::last_word_index(c.n);
    const int64_t last_chunk = (c.numindiv - 1) / 32;
    constexpr int32_t kUntouched = 0x5A5A5A5A;

    Array2<int32_t> whole(0, NW, 1, c.numindiv, kUntouched);
    reader::decode_bed_rows(group, c.n, whole, 0, last_chunk);
    for (int64_t i = 1; i <= c.numindiv; ++i) {
      for (int64_t w = 0; w <= NW; ++w) {
        const int64_t first = 16 * w;
        if (first < c.first_offset || first >= c.first_offset + c.rows) {
          ASSERT_EQ(whole(w, i), kUntouched) << "individual " << i << " word " << w;
          continue;
        }
        for (int t = 0; t < 16; ++t) {
          const int64_t off = first + t;
          const int expected =
              off < c.n ? reference_code(bytes.data() + (off - c.first_offset) * row_bytes, i)
                        : packed::kMissing;  // past the slice: no genotype
          ASSERT_EQ(packed::get_slot(static_cast<uint32_t>(whole(w, i)), t), expected)
              << "individual " << i << " offset " << off;
        }
      }
    }
    // Chunks decoded in separate calls, as threads own them, give the same words.
    Array2<int32_t> split(0, NW, 1, c.numindiv, kUntouched);
    for (int64_t chunk = last_chunk; chunk >= 0; --chunk) {
      reader::decode_bed_rows(group, c.n, split, chunk, chunk);
    }
    EXPECT_EQ(split.vec(), whole.vec());
  }
}

TEST(BedTranspose, TransposingTwiceRestoresTheRows) {
  std::mt19937_64 gen(3);
  uint64_t rows[16], copy[16];
  for (int r = 0; r < 16; ++r) copy[r] = rows[r] = gen();
  packed::transpose_16x16_pairs(rows);
  // Value c of row r, in each half, is the former value r of row c.
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      for (int half : {0, 32}) {
        ASSERT_EQ((rows[r] >> (half + 2 * c)) & 3, (copy[c] >> (half + 2 * r)) & 3);
      }
    }
  }
  packed::transpose_16x16_pairs(rows);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(rows[r], copy[r]);
}

class BedReads : public testing::ReaderTest {};

TEST_F(BedReads, FilesOfSeveralRowGroupsHoldTheKnownGenotypes) {
  // Rows are read in groups of up to 1024 loci: these files span two or three groups and end
  // in a short word; the individual counts leave partial bytes and partial 32-individual chunks.
  struct Case {
    int32_t numindiv;
    int32_t numloci;
  };
  for (const Case c : {Case{5, 1030}, Case{33, 2069}, Case{70, 1100}}) {
    testing::SimSpec spec;
    spec.numindiv = c.numindiv;
    spec.numloci = c.numloci;
    spec.monomorphic = 0.1;
    spec.seed = static_cast<uint64_t>(c.numindiv);
    const testing::SimSample s = testing::simulate_snp_sample(spec);
    TempDir dir;
    testing::write_bed(s, dir / "g.bed");
    for (int size : {1, 2}) {
      for (int threads : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << c.numindiv << " x " << c.numloci << ", last slice of "
                                          << size << ", threads " << threads);
        configure_reader(5, s.numindiv, s.numloci, dir / "g.bed", dir.path());
        testing::set_slice(s.numloci, size - 1, size);
        layout.ompthd = threads;
        ::testing::internal::CaptureStdout();
        ReadData();
        ::testing::internal::GetCapturedStdout();
        testing::expect_store_matches(s, s.codes);
      }
    }
  }
}

}  // namespace
}  // namespace grelvantor
