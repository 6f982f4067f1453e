// Pieces of the likelihood subsystem that its own files, its tests and its benchmark share: the
// growth of the log tables and the program-lifetime state of the likelihood.
#pragma once

#include <cstdint>

namespace grelvantor {

// The log tables logn1..logn4 of ClusterAlleleModel, grown for a call whose largest recomputed
// cluster has m members. Reads genotypes (maxnumallele, minnumallele), options (AllSNP,
// FrePrior); writes clusters.logn1..logn4. Calling thread only; no collectives.
struct TableGrowth {
  int64_t L = 0;   // table limit: upper bound of logn1 after the growth
  bool U = false;  // the tables of two-allele data under the uniform prior may be used
};
TableGrowth grow_log_tables(int64_t m);

// Two-allele data: every SNP, or every locus of the whole data set with exactly two alleles.
bool two_allele_data();

// The value of an empty cluster, computed by the first ComputeLogL of the program (1.0 before).
double likelihood_lognull();
// Whether EstimateLogL may estimate (else it always computes the exact value), and how many
// estimates it has given: tests compare searches with and without estimates.
struct EstimateControl {
  bool allowed = true;
  int64_t made = 0;
};
EstimateControl& estimate_control();

// Forgets the value of an empty cluster, so that the next ComputeLogL computes it again (tests).
void reset_likelihood_state();

}  // namespace grelvantor
