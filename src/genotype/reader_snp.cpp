// Reading loops of the SNP layouts that are decoded here, straight into the packed words:
// 3 (one row of bytes per individual), 4 (PLINK .ped text records) and 5 (PLINK .bed,
// SNP-major), and the polymorphism scan that follows them.
//
// The binary layouts are read with positioned reads of exactly the bytes of this process's
// slice, so a process never reads the loci of another; every process checks the file's full
// size first, so all processes agree on whether the file is complete.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "genotype/packed.h"
#include "genotype/reader_internal.h"
#include "genotype/text_input.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor::reader {

namespace {

int64_t slice_length() { return std::max<int64_t>(layout.mkl2 - layout.mkl1 + 1, 0); }

int64_t file_size(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Reads exactly `count` bytes at `offset`; false when the file ends first.
bool read_at(int fd, unsigned char* into, int64_t count, int64_t offset) {
  while (count > 0) {
    const ssize_t got = pread(fd, into, static_cast<size_t>(count), static_cast<off_t>(offset));
    if (got <= 0) return false;
    into += got;
    count -= got;
    offset += got;
  }
  return true;
}

[[noreturn]] void binary_input_error(const std::string& where) {
  stoponerror("\nError in reading data file, " + options.dataname + ", " + where +
                  ": the file ends too early!",
              "ReadData");
}

}  // namespace

// Layout 3: numindiv rows of B3 = (NumLoci - 1) / 4 + 1 bytes; byte j holds loci 4j+1..4j+4 in
// bits 0-1, 2-3, 4-5, 6-7 as copies of allele 1 (3 = missing). Reads: numindiv, NumLoci, mkl1,
// mkl2, ompthd. Writes: IndivGtype2. All processes; no collectives.
void read_layout3(int fd) {
  const int64_t N = options.numindiv;
  const int64_t B3 = (static_cast<int64_t>(options.NumLoci) - 1) / 4 + 1;
  const int64_t size = file_size(fd);
  if (size < N * B3) {
    binary_input_error("row of individual " + std::to_string(std::max<int64_t>(size, 0) / B3 + 1));
  }
  const int64_t n = slice_length();
  const int64_t NW = genotypes.IndivGtype2.hi1();
  const int64_t H = options.NumLoci <= 10000000 ? 100 : 10;
  // Bytes of the slice, with 8 zero bytes behind them so that a word's 32 bits can always be
  // fetched with one unaligned 8-byte load.
  const int64_t first_byte = n > 0 ? (layout.mkl1 - 1) / 4 : 0;
  const int64_t last_byte = n > 0 ? (layout.mkl2 - 1) / 4 : -1;
  const int64_t nbytes = last_byte - first_byte + 1;
  std::vector<unsigned char> row(static_cast<size_t>(std::max<int64_t>(nbytes, 0) + 8), 0);
  // Bit of locus mkl1 within the fetched bytes.
  const int64_t bit0 = n > 0 ? 2 * (layout.mkl1 - 1) - 8 * first_byte : 0;

  auto decode_words = [&](int32_t* words, int64_t wfirst, int64_t wlast) {
    for (int64_t w = wfirst; w <= wlast; ++w) {
      const int64_t bit = bit0 + 32 * w;
      uint64_t chunk = 0;
      std::memcpy(&chunk, row.data() + bit / 8, sizeof chunk);
      const uint32_t raw = static_cast<uint32_t>(chunk >> (bit % 8));
      const uint32_t codes = packed::from_allele1_copies(raw) &
                             packed::tail_mask(packed::slots_in_word(w, n));
      words[w] = static_cast<int32_t>(codes);
    }
  };

  for (int64_t i = 1; i <= N; ++i) {
    if (i == N || i % H == 0) progress_item(i);
    if (nbytes > 0 && !read_at(fd, row.data(), nbytes, (i - 1) * B3 + first_byte)) {
      binary_input_error("row of individual " + std::to_string(i));
    }
    int32_t* words = genotypes.IndivGtype2.column(i);
    if (n == 0) continue;
    // Threads own whole words, so no packed word is written by two threads.
    if (layout.ompthd >= 2 && NW >= 64) {
#pragma omp parallel num_threads(layout.ompthd)
      {
        const IndexBlock mine = thread_block(0, NW, par_thread_id(), par_team_size());
        decode_words(words, mine.first, mine.last);
      }
    } else {
      decode_words(words, 0, NW);
    }
  }
}

// Layout 5 kernel. Chunk c holds individuals 32c+1..32c+32, whose genotypes sit in bytes
// 8c..8c+7 of every row: sixteen rows of those 8 bytes are one 2-bit transpose away from one
// word of each of the 32 individuals. Threads own whole chunks, so each word has one writer.
void decode_bed_rows(const BedRowGroup& group, int64_t n, Array2<int32_t>& words,
                     int64_t chunk_first, int64_t chunk_last) {
  const int64_t N = words.extent2();
  const int64_t w0 = packed::word_of_offset(group.first_offset);
  const int64_t w1 = packed::word_of_offset(group.first_offset + group.rows - 1);
  for (int64_t c = chunk_first; c <= chunk_last; ++c) {
    const int count = static_cast<int>(std::min<int64_t>(32, N - 32 * c));
    const int low_count = std::min(count, 16);
    int32_t* columns[32];
    for (int j = 0; j < count; ++j) columns[j] = words.column(32 * c + 1 + j);
    const unsigned char* chunk_bytes = group.bytes + 8 * c;
    for (int64_t w = w0; w <= w1; ++w) {
      const int64_t r0 = 16 * w - group.first_offset;
      const unsigned char* row = chunk_bytes + r0 * group.row_bytes;
      uint64_t rows[16];
      if (group.rows - r0 >= 16) {
        for (int t = 0; t < 16; ++t) std::memcpy(&rows[t], row + t * group.row_bytes, 8);
      } else {
        const int present = static_cast<int>(group.rows - r0);
        for (int t = 0; t < 16; ++t) {
          rows[t] = 0;
          if (t < present) std::memcpy(&rows[t], row + t * group.row_bytes, 8);
        }
      }
      packed::transpose_16x16_pairs(rows);
      // Rows missing from a short last word land in its slots past the slice: masked off.
      const uint32_t mask = packed::tail_mask(packed::slots_in_word(w, n));
      for (int j = 0; j < low_count; ++j) {
        columns[j][w] = static_cast<int32_t>(
            packed::from_snp_major(static_cast<uint32_t>(rows[j])) & mask);
      }
      for (int j = 16; j < count; ++j) {
        columns[j][w] = static_cast<int32_t>(
            packed::from_snp_major(static_cast<uint32_t>(rows[j - 16] >> 32)) & mask);
      }
    }
  }
}

// Layout 5: 3 header bytes (not checked), then NumLoci rows of B5 = (numindiv - 1) / 4 + 1
// bytes; individual i sits in byte (i-1)/4 at bits 2((i-1) mod 4). Rows are read in groups of
// whole words (up to 1024 loci), so each individual's words are written in runs. Reads:
// numindiv, NumLoci, mkl1, mkl2, ompthd. Writes: IndivGtype2. All processes; no collectives.
void read_layout5(int fd) {
  const int64_t N = options.numindiv;
  const int64_t L = options.NumLoci;
  const int64_t B5 = (N - 1) / 4 + 1;
  const int64_t size = file_size(fd);
  if (size < 3 + L * B5) {
    binary_input_error("row of locus " + std::to_string(std::max<int64_t>(size - 3, 0) / B5 + 1));
  }
  const int64_t mkl1 = layout.mkl1;
  const int64_t n = slice_length();
  // Rows per read: whole words, about 32 MB, at least one word and at most 64.
  const int64_t words_per_group =
      std::clamp<int64_t>((int64_t{32} << 20) / (16 * B5), 1, 64);
  const int64_t rows_per_group = 16 * words_per_group;
  // The rows of a group, then 8 bytes that the 8-byte loads of the last chunk may reach into.
  std::vector<unsigned char> rows(
      static_cast<size_t>(std::min(rows_per_group, std::max<int64_t>(n, 1)) * B5 + 8));
  const int64_t last_chunk = (N - 1) / 32;

  for (int64_t g0 = 0; g0 < n; g0 += rows_per_group) {
    const int64_t g1 = std::min(g0 + rows_per_group, n) - 1;  // offsets g0..g1
    if (!read_at(fd, rows.data(), (g1 - g0 + 1) * B5, 3 + (mkl1 - 1 + g0) * B5)) {
      binary_input_error("row of locus " + std::to_string(mkl1 + g0));
    }
    const BedRowGroup group{rows.data(), B5, g0, g1 - g0 + 1};
    if (layout.ompthd >= 2 && last_chunk >= 1) {
#pragma omp parallel num_threads(layout.ompthd)
      {
        const IndexBlock mine = thread_block(0, last_chunk, par_thread_id(), par_team_size());
        decode_bed_rows(group, n, genotypes.IndivGtype2, mine.first, mine.last);
      }
    } else {
      decode_bed_rows(group, n, genotypes.IndivGtype2, 0, last_chunk);
    }
    for (int64_t off = g0; off <= g1; ++off) {
      if ((off + 1) % 10000 == 0) progress_item(mkl1 + off);
    }
  }
}

// --- Layout 4 -------------------------------------------------------------------------------------

namespace {

// Genotype code of a .ped allele pair: equal codes 1 or 2 are the homozygotes, the pair {1, 2}
// in either order the heterozygote, everything else missing.
constexpr int ped_code(int a, int b) {
  if (a == b) return (a == 1 || a == 2) ? a : packed::kMissing;
  return (a + b == 3 && (a == 1 || a == 2)) ? packed::kHet : packed::kMissing;
}

[[noreturn]] void ped_error(int64_t i, const std::string& what) {
  stoponerror("\nError in reading data for individual=" + std::to_string(i) + " in file " +
                  options.dataname + ": " + what,
              "ReadData");
}

std::string quoted(std::string_view v) {
  std::string text(1, '"');
  text.append(v);
  text.push_back('"');
  return text;
}

}  // namespace

// Layout 4: one free-format record per individual: family identifier (an integer), individual
// identifier, father, mother, sex, phenotype (integers), then two allele codes (1, 2, 0 =
// missing) per locus. Every code is parsed on every process, so all agree on a bad record.
// Reads: numindiv, NumLoci, mkl1, mkl2. Writes: IndivGtype2, IndivID (process 0). All
// processes; no collectives.
void read_layout4(LineReader& in) {
  const int64_t N = options.numindiv;
  const int64_t L = options.NumLoci;
  const int64_t mkl1 = layout.mkl1;
  const int64_t mkl2 = layout.mkl2;
  const bool labels = keeps_labels();
  static constexpr const char* kScalars[] = {"family identifier", "individual identifier",
                                             "father", "mother", "sex", "phenotype"};
  for (int64_t i = 1; i <= N; ++i) {
    if (i == N || i % 100 == 0) progress_item(i);
    FreeFormatRecord record(in);
    for (int k = 0; k < 6; ++k) {
      const auto v = record.next_value();
      if (!v) ped_error(i, "the file ends within the record.");
      if (k == 1) {
        if (labels) {
          std::string_view id = *v;
          while (!id.empty() && id.front() == ' ') id.remove_prefix(1);
          sample.IndivID[static_cast<size_t>(i - 1)] = fixed_text(id, 20);
        }
      } else if (!parse_int32(*v)) {
        ped_error(i, std::string("the ") + kScalars[k] + " " + quoted(*v) + " is not an integer.");
      }
    }
    int32_t* words = genotypes.IndivGtype2.column(i);
    uint32_t word = 0;
    for (int64_t l = 1; l <= L; ++l) {
      int8_t ab[2];
      for (int k = 0; k < 2; ++k) {
        const auto v = record.next_value();
        if (!v) ped_error(i, "the file ends within the record.");
        const auto code = parse_int8(*v);
        if (!code) {
          ped_error(i, "the allele code " + quoted(*v) + " at locus " + std::to_string(l) +
                           " is not an integer from -128 to 127.");
        }
        ab[k] = *code;
      }
      if (l < mkl1 || l > mkl2) continue;
      const int64_t off = l - mkl1;
      word = packed::set_slot(word, packed::slot_of_offset(off), ped_code(ab[0], ab[1]));
      if (packed::slot_of_offset(off) == packed::kLociPerWord - 1 || l == mkl2) {
        words[packed::word_of_offset(off)] = static_cast<int32_t>(word);
        word = 0;
      }
    }
    record.end();
  }
}

// Polymorphism scan: a locus is polymorphic (2) when some individual is heterozygous or both
// homozygotes occur, else monomorphic (1). Reads: IndivGtype2, numindiv, mkl1, mkl2, ompthd.
// Writes: numallele(mkl1:mkl2). All processes; threads own whole words of loci.
void scan_polymorphism() {
  const int64_t N = options.numindiv;
  const int64_t n = slice_length();
  if (n == 0) return;
  const int64_t NW = packed::last_word_index(n);
  auto scan_words = [&](int64_t wfirst, int64_t wlast) {
    if (wfirst > wlast) return;
    std::vector<uint32_t> het(static_cast<size_t>(wlast - wfirst + 1), 0);
    std::vector<uint32_t> hom1(het.size(), 0), hom2(het.size(), 0);
    for (int64_t i = 1; i <= N; ++i) {
      const int32_t* words = genotypes.IndivGtype2.column(i);
      for (int64_t w = wfirst; w <= wlast; ++w) {
        const uint32_t x = static_cast<uint32_t>(words[w]);
        const size_t k = static_cast<size_t>(w - wfirst);
        het[k] |= packed::het_plane(x);
        hom1[k] |= packed::hom1_plane(x);
        hom2[k] |= packed::hom2_plane(x);
      }
    }
    for (int64_t w = wfirst; w <= wlast; ++w) {
      const size_t k = static_cast<size_t>(w - wfirst);
      const uint32_t poly = het[k] | (hom1[k] & hom2[k]);
      for (int t = 0; t < packed::slots_in_word(w, n); ++t) {
        genotypes.numallele(layout.mkl1 + 16 * w + t) =
            static_cast<int8_t>(((poly >> (2 * t)) & 1u) != 0 ? 2 : 1);
      }
    }
  };
  if (layout.ompthd >= 2) {
#pragma omp parallel num_threads(layout.ompthd)
    {
      const IndexBlock mine = thread_block(0, NW, par_thread_id(), par_team_size());
      scan_words(mine.first, mine.last);
    }
  } else {
    scan_words(0, NW);
  }
}

}  // namespace grelvantor::reader
