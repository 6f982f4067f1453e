// The 2-bit packed layout of SNP genotypes: the one place that knows it.
//
// Sixteen loci share one 32-bit word ("word"). Locus l of a slice that starts at mkl1 lies in
// word (l - mkl1) / 16, slot (l - mkl1) % 16, and slot t occupies bits 2t and 2t+1:
//
//   bit   31 30 | 29 28 | ... | 3 2 | 1 0
//   slot    15  |  14   | ... |  1  |  0
//
// Codes: 0 missing, 1 homozygote of allele 1, 2 homozygote of allele 2, 3 heterozygote.
// A code 2 or 3 in slot 15 sets the sign bit of the (signed) stored word.
#pragma once

#include <cstdint>

namespace grelvantor::packed {

inline constexpr int32_t kLociPerWord = 16;
inline constexpr int32_t kMissing = 0;
inline constexpr int32_t kHom1 = 1;
inline constexpr int32_t kHom2 = 2;
inline constexpr int32_t kHet = 3;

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

}  // namespace grelvantor::packed
