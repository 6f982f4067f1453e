// The 2-bit packed layout of SNP genotypes: the one place that knows it.
//
// Sixteen loci share one 32-bit word ("word"). Locus l of a slice that starts at mkl1 lies in
// word (l - mkl1) / 16, slot (l - mkl1) % 16, and slot t occupies bits 2t and 2t+1; the number
// l - mkl1 is the locus's "offset" in the slice:
//
//   bit   31 30 | 29 28 | ... | 3 2 | 1 0
//   slot    15  |  14   | ... |  1  |  0        offset = 16 * word + slot
//
// Codes: 0 missing, 1 homozygote of allele 1, 2 homozygote of allele 2, 3 heterozygote. In bit
// planes (lo = bit 2t, hi = bit 2t+1): hom1 = lo & ~hi, hom2 = hi & ~lo, het = lo & hi.
// A code 2 or 3 in slot 15 sets the sign bit of the (signed) stored word.
//
// The last word of a slice holds fewer than sixteen loci when the slice length is not a multiple
// of 16: its slots above the slice carry no genotype, and readers mask them with tail_mask().
// Everything here is pure: no records, any thread.
#pragma once

#include <cstdint>

namespace grelvantor::packed {

inline constexpr int32_t kLociPerWord = 16;
inline constexpr int32_t kMissing = 0;
inline constexpr int32_t kHom1 = 1;
inline constexpr int32_t kHom2 = 2;
inline constexpr int32_t kHet = 3;

inline constexpr uint32_t kLoBits = 0x55555555u;  // bit 2t of every slot
// Code 2 in all sixteen slots: the preset of layout-0 SNP words.
inline constexpr uint32_t kAllHom2 = 0xAAAAAAAAu;

// --- Addressing by locus ------------------------------------------------------------------------
// Word index and slot of locus l in a slice that starts at mkl1.
constexpr int64_t word_of(int64_t l, int64_t mkl1) { return (l - mkl1) / kLociPerWord; }
constexpr int32_t slot_of(int64_t l, int64_t mkl1) {
  return static_cast<int32_t>((l - mkl1) % kLociPerWord);
}
// The code held in slot t of a word.
constexpr int32_t code_at(int32_t word, int32_t slot) {
  return static_cast<int32_t>((static_cast<uint32_t>(word) >> (2 * slot)) & 3u);
}
// The word with slot t set to code (the slot's old bits cleared first).
constexpr int32_t with_code(int32_t word, int32_t slot, int32_t code) {
  const uint32_t mask = 3u << (2 * slot);
  const uint32_t bits = (static_cast<uint32_t>(code) & 3u) << (2 * slot);
  return static_cast<int32_t>((static_cast<uint32_t>(word) & ~mask) | bits);
}

// Copies of allele 1 and of allele 2 in a code (0..3), without a table or a multiplication (so
// the loops over loci vectorise on plain SSE2): the code's low bit marks allele 1 present, its
// high bit allele 2 present, and an allele present alone counts twice.
constexpr int32_t copies_allele1(int32_t code) {
  const int32_t lo = code & 1, hi = (code >> 1) & 1;
  return lo + (lo & (hi ^ 1));
}
constexpr int32_t copies_allele2(int32_t code) {
  const int32_t lo = code & 1, hi = (code >> 1) & 1;
  return hi + (hi & (lo ^ 1));
}

// --- Addressing by offset (l - mkl1) --------------------------------------------------------------
constexpr int64_t word_of_offset(int64_t offset) { return offset / kLociPerWord; }
constexpr int32_t slot_of_offset(int64_t offset) {
  return static_cast<int32_t>(offset % kLociPerWord);
}
// Last word index of a slice of n loci (n >= 0): (n - 1) / 16, and 0 for an empty slice, the
// same as (mkl2 - mkl1) / 16 with C++ division.
constexpr int64_t last_word_index(int64_t n) { return n > 0 ? (n - 1) / kLociPerWord : 0; }
// Slots in use in word w of a slice of n loci.
constexpr int32_t slots_in_word(int64_t w, int64_t n) {
  const int64_t rest = n - w * kLociPerWord;
  return rest >= kLociPerWord ? kLociPerWord : (rest > 0 ? static_cast<int32_t>(rest) : 0);
}
// Mask of the slots 0..n-1 of a word (n = 0..16).
constexpr uint32_t tail_mask(int32_t n) {
  return n >= kLociPerWord ? 0xFFFFFFFFu : ((uint32_t{1} << (2 * n)) - 1u);
}

// Unsigned forms for bit work on whole words.
constexpr int32_t get_slot(uint32_t word, int32_t slot) {
  return static_cast<int32_t>((word >> (2 * slot)) & 3u);
}
constexpr uint32_t set_slot(uint32_t word, int32_t slot, int32_t code) {
  return static_cast<uint32_t>(with_code(static_cast<int32_t>(word), slot, code));
}

// Walking the codes of a word in slot order: codes_from_slot puts slot t in bits 0-1; each step
// reads first_code and moves on with next_codes.
constexpr uint32_t codes_from_slot(uint32_t word, int32_t slot) { return word >> (2 * slot); }
constexpr int32_t first_code(uint32_t codes) { return static_cast<int32_t>(codes & 3u); }
constexpr uint32_t next_codes(uint32_t codes) { return codes >> 2; }
// Last offset that shares the word of `offset` (offsets offset..last_offset_in_word(offset)).
constexpr int64_t last_offset_in_word(int64_t offset) { return offset | (kLociPerWord - 1); }

// Code at a locus offset of one individual's words, and its update (other slots kept).
inline int32_t code_in(const int32_t* words, int64_t offset) {
  return code_at(words[word_of_offset(offset)], slot_of_offset(offset));
}
inline void put_code(int32_t* words, int64_t offset, int32_t code) {
  int32_t& w = words[word_of_offset(offset)];
  w = with_code(w, slot_of_offset(offset), code);
}

// A copy of the code at one offset to another within each individual's words, with its word
// indices and bit shifts worked out once for many individuals.
struct CodeCopy {
  int32_t to_word, from_word;
  int32_t to_shift, from_shift;
};
constexpr CodeCopy code_copy(int64_t to_offset, int64_t from_offset) {
  return {static_cast<int32_t>(word_of_offset(to_offset)),
          static_cast<int32_t>(word_of_offset(from_offset)), 2 * slot_of_offset(to_offset),
          2 * slot_of_offset(from_offset)};
}
inline void apply(const CodeCopy& copy, int32_t* words) {
  const uint32_t code = (static_cast<uint32_t>(words[copy.from_word]) >> copy.from_shift) & 3u;
  const uint32_t to = static_cast<uint32_t>(words[copy.to_word]) & ~(3u << copy.to_shift);
  words[copy.to_word] = static_cast<int32_t>(to | (code << copy.to_shift));
}

// --- Bit planes and file translations -------------------------------------------------------------
// One bit per slot, at bit 2t.
constexpr uint32_t het_plane(uint32_t w) { return w & (w >> 1) & kLoBits; }
constexpr uint32_t hom1_plane(uint32_t w) { return w & ~(w >> 1) & kLoBits; }
constexpr uint32_t hom2_plane(uint32_t w) { return (w >> 1) & ~w & kLoBits; }

// The sixteen bits 2t (t = 0..15) of a word gathered into bits t of the result: with w the word
// this gives the low bits of its sixteen codes, with w >> 1 the high bits (deinterleaved planes).
constexpr uint32_t gather_even_bits(uint32_t w) {
  uint32_t x = w & kLoBits;
  x = (x | (x >> 1)) & 0x33333333u;
  x = (x | (x >> 2)) & 0x0F0F0F0Fu;
  x = (x | (x >> 4)) & 0x00FF00FFu;
  x = (x | (x >> 8)) & 0x0000FFFFu;
  return x;
}

// Per-slot translation of raw 2-bit file values into codes, sixteen slots at once.
// Byte-row layout: value = copies of allele 1, 3 missing: 0 -> 2, 1 -> 3, 2 -> 1, 3 -> 0.
constexpr uint32_t from_allele1_copies(uint32_t raw) {
  const uint32_t lo = raw & kLoBits, hi = (raw >> 1) & kLoBits;
  return (lo ^ hi) | ((hi ^ kLoBits) << 1);
}
// SNP-major binary layout: 00 -> 1, 01 -> 0 (missing), 10 -> 3, 11 -> 2.
constexpr uint32_t from_snp_major(uint32_t raw) { return raw ^ kLoBits; }

// Transposes two 16 x 16 matrices of 2-bit values that lie side by side in sixteen 64-bit rows:
// value c (c = 0..15) of row r sits at bits 2c of the low half (first matrix) and at 32 + 2c of
// the high half (second matrix). Afterwards row r holds in each half the former column r.
// With the rows taken as sixteen loci of a SNP-major file, 4 bytes (16 individuals) per half,
// row r becomes the word of the r-th individual of each half (before from_snp_major). The
// blocks of 8, 4, 2 and 1 values are swapped across the diagonal in turn, 32 row pairs each.
constexpr void transpose_16x16_pairs(uint64_t (&rows)[16]) {
  constexpr uint64_t kLowHalves[4] = {0x0000FFFF0000FFFFull, 0x00FF00FF00FF00FFull,
                                      0x0F0F0F0F0F0F0F0Full, 0x3333333333333333ull};
  int stage = 0;
  for (int block = 8; block >= 1; block /= 2, ++stage) {
    const int shift = 2 * block;
    const uint64_t low = kLowHalves[stage];
    for (int r = 0; r < 16; ++r) {
      if ((r & block) != 0) continue;
      // The upper `block` values of row r change places with the lower ones of row r + block.
      const uint64_t swap = ((rows[r] >> shift) ^ rows[r + block]) & low;
      rows[r + block] ^= swap;
      rows[r] ^= swap << shift;
    }
  }
}

}  // namespace grelvantor::packed
