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
// genotypes of the same size and file name, or the same genotypes with the loci in another
// order, stop the program too, after each process has deleted its SNP stream file. A result file
// without a check value line (written before the value was recorded) passes; one whose value has
// the form of earlier versions is compared with this data's value of that form, which does not
// see the order of the loci; an empty or damaged value stops the program. Reads RunOptions,
// ParallelLayout and the genotype store's check values. All processes,
// before the first run; process 0 reads the files and decides; collectives: a broadcast of the
// decision and, for a stop, a barrier.
void check_earlier_genotypes();

}  // namespace grelvantor
