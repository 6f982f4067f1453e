// Sections of the per-run report whose tables belong to the hybrid-class and migration analyses.
// Output calls them in its section order; each writes its whole section (title block included)
// to the report, or nothing when its condition does not hold.
#pragma once

#include "common/output_file.h"

namespace grelvantor {

// "Hybrid class analysis" (Model 3 or more); merges and deletes the run's .Hybrid file.
void write_hybrid_section(OutputFile& report);
// "Migration rate analysis" and "Effective population size analysis" (Model 4).
void write_migration_section(OutputFile& report);

}  // namespace grelvantor
