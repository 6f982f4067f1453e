// The program-wide records: one instance of each per process.
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/hybrid_migration_result.h"
#include "common/inbreeding_summary.h"
#include "common/relatedness_matrix.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"

namespace grelvantor {

// Defines the one instance per process of each shared record that the common headers declare
// extern; every subsystem works on these globals.
RunOptions options;
// Its defaults describe a lone process of rank 0 with one thread, so screen output prints from the
// start.
ParallelLayout layout;
RunContext context;
GenotypeStore genotypes;
SampleInfo sample;
InbreedingSummary inbreeding;
Partition partition;
ClusterAlleleModel clusters;
MoveState moves;
AdmixtureResult admixture;
RelatednessMatrix relatedness;
HybridMigrationResult hybrids;

}  // namespace grelvantor
