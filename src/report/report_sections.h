// Sections of the per-run report whose tables belong to the hybrid-class and migration analyses.
// Output calls them in its section order; each writes its whole section (title block included)
// to the report, or nothing when its condition does not hold.
#pragma once

#include <cstdint>
#include <string>

#include "common/output_file.h"

namespace grelvantor {

// "Hybrid class analysis" (Model 3 or more); merges and deletes the run's .Hybrid file.
void write_hybrid_section(OutputFile& report);
// "Migration rate analysis" and "Effective population size analysis" (Model 4).
void write_migration_section(OutputFile& report);

// Shared with these sections by the report (numpop, numindiv; process 0):
// the output size class of the run, 0 when K x N is below 1,000,000, 1 below 100,000,000, else
// 2 (class 0: fixed-width tables; 1 and 2: values separated by single blanks; 2: values as
// whole thousandths);
int32_t output_size_class();
// the index nint(1000 q) of a value q in [0, 1], halves away from zero, kept within 0..1000;
int32_t permille(double q);
// and the six-character texts of j/1000, j = 0..1000: a blank (C6) or a comma (D6) followed by
// the value with three decimals.
const std::string& value_text_c6(int32_t j);
const std::string& value_text_d6(int32_t j);

}  // namespace grelvantor
