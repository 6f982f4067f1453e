// Internals shared by the row converters of the text layouts 0, 1 and 2 and by their tests.
//
// Vocabulary: a "slot" is the place of one locus in a packed 32-bit word ("word"); the word of
// local locus l is (l - mkl1) / 16 and its slot (l - mkl1) mod 16. A "digit row" is a row of
// layout 1 (one character per locus) or layout 2 (one character per individual).
//
// The slot arithmetic below is a stand-in until the shared packed-word header exists; it knows
// only what the converters need (word, shift, writing one code).
#pragma once

#include <array>
#include <cstdint>

namespace grelvantor {

// 2-bit genotype codes of a SNP.
inline constexpr uint32_t kCodeMissing = 0;
inline constexpr uint32_t kCodeHom1 = 1;
inline constexpr uint32_t kCodeHom2 = 2;
inline constexpr uint32_t kCodeHet = 3;
inline constexpr int32_t kSlotsPerWord = 16;

// Word index and bit shift of slot offset k = l - mkl1 (k >= 0).
constexpr int64_t packed_word_of(int64_t k) { return k / kSlotsPerWord; }
constexpr uint32_t packed_shift_of(int64_t k) {
  return static_cast<uint32_t>(2 * (k % kSlotsPerWord));
}
// The word with the slot at shift s replaced by code (both bits cleared first).
constexpr int32_t packed_with_code(int32_t word, uint32_t shift, uint32_t code) {
  const uint32_t w = static_cast<uint32_t>(word);
  return static_cast<int32_t>((w & ~(3u << shift)) | (code << shift));
}

// The 2-bit code of one character of a digit row: "0" = no copy of allele 1 (code 2),
// "1" = heterozygote (code 3), "2" = two copies of allele 1 (code 1). Every other character
// ("3" to "9", blanks, signs, letters, bytes above 127) is a missing genotype.
inline constexpr std::array<uint8_t, 256> kDigitCode = [] {
  std::array<uint8_t, 256> table{};
  table[static_cast<unsigned char>('0')] = kCodeHom2;
  table[static_cast<unsigned char>('1')] = kCodeHet;
  table[static_cast<unsigned char>('2')] = kCodeHom1;
  return table;
}();
constexpr uint32_t digit_code(char c) { return kDigitCode[static_cast<unsigned char>(c)]; }

// Forgets the saved state of the layout-1 converter (slice offset and the count of loci already
// known to be polymorphic), so that the next call starts a new file. The converter also starts
// afresh at the row of individual 1; this seam serves tests that feed rows of their own.
void reset_convertgtype1_state();

}  // namespace grelvantor
