// Result files that an earlier start left under this start's output name.
#pragma once

namespace grelvantor {

// At the default skip level a run whose result file exists is skipped, and the summary across K
// reads every result file of the batch. Stops the program before the first run when one of them
// (K_LOW..K_HIGH, runs 1..NumRun) records other data than this start has: another number of
// individuals or of loci, another genotype file or another data layout. A result file of the
// same data, whatever its other options, is kept and used as before. Skip levels 0 and 1 delete
// each result file before its run, so nothing earlier is used and nothing is checked.
// Reads RunOptions. Process 0 only, before anything is written; no collectives.
void check_earlier_results();

}  // namespace grelvantor
