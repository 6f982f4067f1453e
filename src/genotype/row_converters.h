// Row converters of the text genotype layouts: each turns one row (layouts 0 and 1) or a group of
// up to sixteen locus rows (layout 2) into the genotype store, keeping per-locus states between
// calls. Called by the genotype reader, in file order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace grelvantor {

// One layout-0 row of individual i (1-based): label, optional population fields, allele names.
void convertgtype0(std::string_view line, int32_t i);
// This process's part of one layout-1 digit row (character k = locus mkl1 + k - 1) into the
// individual's packed words (0..NW).
void convertgtype1(std::string_view row, int32_t NW, std::span<int32_t> words);
// The rows of loci first..last (each numindiv characters, concatenated) of a layout-2 file.
void ConvertGtype2(std::string_view rows, int32_t first, int32_t last);
// Releases the work arrays of ConvertGtype2 after the last group.
void deallocatech();

}  // namespace grelvantor
