// Internals shared by the row converters of the text layouts 0, 1 and 2 and by their tests.
//
// A "digit row" is a row of layout 1 (one character per locus) or layout 2 (one character per
// individual); each character stands for one genotype. The packed words themselves are written
// through genotype/packed.h.
#pragma once

#include <array>
#include <cstdint>

#include "genotype/packed.h"

namespace grelvantor {

// The 2-bit code of one character of a digit row: "0" = no copy of allele 1 (homozygote of
// allele 2), "1" = heterozygote, "2" = two copies of allele 1. Every other character ("3" to
// "9", blanks, signs, letters, bytes above 127) is a missing genotype.
inline constexpr std::array<int8_t, 256> kDigitCode = [] {
  std::array<int8_t, 256> table{};
  table.fill(static_cast<int8_t>(packed::kMissing));
  table[static_cast<unsigned char>('0')] = static_cast<int8_t>(packed::kHom2);
  table[static_cast<unsigned char>('1')] = static_cast<int8_t>(packed::kHet);
  table[static_cast<unsigned char>('2')] = static_cast<int8_t>(packed::kHom1);
  return table;
}();
constexpr int32_t digit_code(char c) { return kDigitCode[static_cast<unsigned char>(c)]; }

// Forgets the saved state of the layout-1 converter (slice offset and the count of loci already
// known to be polymorphic), so that the next call starts a new file. The converter also starts
// afresh at the row of individual 1; this seam serves tests that feed rows of their own.
void reset_convertgtype1_state();

}  // namespace grelvantor
