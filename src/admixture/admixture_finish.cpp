// The order of the steps that finish an admixture estimate after its iteration loop.
#include "admixture/admixture_finish.h"

#include "admixture/admixture_finish_internal.h"
#include "common/run_options.h"

namespace grelvantor {

// Reads and writes the records of the steps it calls (admixture_finish_internal.h). Called by
// ComputeQ on every process after its loop; the collectives of the steps, in this order: the
// barrier of the finishing ladder, the sums of the label standardisation, of the
// individual-by-locus file, of the all-loci F-statistics and of the pairwise Fst, and the
// barrier after the allele-frequency part files.
void finish_admixture(int32_t run, EstimateOutcome& outcome) {
  finish_proportions(outcome);
  assign_final_labels(run);
  if (options.LocusAdmixQ) write_locus_admixture();
  relayout_counts_to_final_labels();
  locus_fstatistics();
  relayout_frequencies_allele_first();
  pairwise_fst(outcome.FSTMAXMIN[1]);
  final_frequencies();
  write_frequency_part_files();
}

}  // namespace grelvantor
