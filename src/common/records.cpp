// The program-wide records: one instance of each per process.
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"

namespace grelvantor {

RunOptions options;
ParallelLayout layout;
RunContext context;
GenotypeStore genotypes;
SampleInfo sample;
InbreedingSummary inbreeding;
Partition partition;
ClusterAlleleModel clusters;
MoveState moves;

}  // namespace grelvantor
