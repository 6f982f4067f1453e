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

// The same test, once the genotypes are read, for the check value of the genotypes: other
// genotypes of the same size and file name stop the program too, after each process has deleted
// its SNP stream file. A result file that records no check value (written by an earlier version)
// passes. Reads RunOptions, ParallelLayout and the genotype store's check value. All processes,
// before the first run; process 0 reads the files and decides; collectives: a broadcast of the
// decision and, for a stop, a barrier.
void check_earlier_genotypes();

}  // namespace grelvantor
