// Layout helpers shared by the report sections of the hybrid-class and migration tables: the
// output size class of the run, title blocks, fixed-width fields and the table of value texts.
// Process 0 (inside Output); no records written, no collectives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/output_file.h"

namespace grelvantor::report {

// 0 when K x N is below 1,000,000, 1 below 100,000,000, else 2 (compact layouts from 1, integer
// values at 2). Reads numpop and numindiv.
int32_t output_size_class();

// `empty_lines` empty lines, then the title between two lines of '-' as long as the title.
void write_title_block(OutputFile& report, std::string_view title, int32_t empty_lines);

// text padded with blanks on the left (right-aligned) or on the right (left-aligned) to width;
// a longer text is returned whole.
std::string right_aligned(std::string_view text, size_t width);
std::string left_aligned(std::string_view text, size_t width);

// The 1001 texts of the values j / 1000, j = 0..1000: a blank and the value with three
// decimals (" 0.250"), six characters each.
std::vector<std::string> value_texts_c6();

}  // namespace grelvantor::report
