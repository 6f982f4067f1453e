// The loops over K and replicate runs: per K the K-means reference partition, per run the set-up,
// the skip rule for runs whose result file exists, the analyses in their fixed order with the
// phase time stamps and barriers, and the banner, report and log of the run on process 0.
#pragma once

#include <cstdint>

namespace grelvantor {

// For K = K_LOW..K_HIGH and run = 1..NumRun. All processes; barriers and the analyses'
// collectives with more than one process. Reads RunOptions; writes RunContext.
void run_k_and_replicate_loops();

// Runs skipped so far in this program (the 3-second pause comes with the first only).
int32_t skipped_run_count();
// Test seam: forget the skipped runs, as at program start.
void reset_skipped_run_count();

}  // namespace grelvantor
