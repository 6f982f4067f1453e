// Every test starts from freshly constructed program-wide records and module state, whatever the
// tests before it left behind, so the tests of one binary pass in any order.
#include <gtest/gtest.h>

#include "admixture/admixture.h"
#include "admixture/admixture_internal.h"
#include "anneal/anneal.h"
#include "anneal/anneal_internal.h"
#include "anneal/search_state.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/hybrid_migration_result.h"
#include "common/inbreeding_summary.h"
#include "common/parallel.h"
#include "common/relatedness_matrix.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "genotype/genotype.h"
#include "genotype/row_converters_internal.h"
#include "kmeans/kmeans_internal.h"
#include "likelihood/likelihood_internal.h"
#include "relatedness/kinship_internal.h"
#include "relatedness/relatedness_internal.h"
#include "relatedness/relatedness.h"
#include "report/progress_log_internal.h"
#include "run/fatal.h"
#include "run/random.h"
#include "run/run_loops.h"

namespace grelvantor::testing {
namespace {

// Test event listener whose one hook rebuilds every program-wide record and resets each override
// and switch, so no test depends on state an earlier test left behind.
class FreshRecords : public ::testing::EmptyTestEventListener {
  // gtest calls this before the test's fixture is built and before SetUp, so anything a fixture
  // sets lands on top of these defaults.
  void OnTestStart(const ::testing::TestInfo&) override {
    options = RunOptions{};
    layout = ParallelLayout{};
    // The layout takes rank and size as they stand here, before par_set_threads(1) at the end;
    // thd0q is true only for rank 0, e.g. rank 0 of 2 gives threadid 0, numthreads 2, thd0q true.
    layout.threadid = par_rank();
    layout.numthreads = par_size();
    layout.thd0q = layout.threadid == 0;
    context = RunContext{};
    genotypes = GenotypeStore{};
    sample = SampleInfo{};
    inbreeding = InbreedingSummary{};
    partition = Partition{};
    clusters = ClusterAlleleModel{};
    moves = MoveState{};
    admixture = AdmixtureResult{};
    admixvar = AdmixVar{};
    tempering = TemperingMemory{};
    relatedness = RelatednessMatrix{};
    kmnsvar = KmnsVar{};
    // Each set_*_override({}) and set_fatal_handler({}) below passes a default-constructed value.
    set_kmns_result_override({});
    set_quick_transfer_factor_for_tests(0);
    hybrids = HybridMigrationResult{};
    annealvar = AnnealVar{};
    updateqvar = UpdateqVar{};
    bestpartition = BestPartition{};
    set_anneal_override({});
    set_admixture_override({});
    ran1_state = Ran1State{};
    set_ran1_override({});
    set_fatal_handler({});
    reset_clock_source();
    reset_skipped_run_count();
    reset_likelihood_state();
    reset_progress_log();
    reset_convertgtype1_state();
    set_kinship_override({});
    // The kernel switches go back to true and the chunk slots to 0.
    kinship::set_vector_kernel(true);
    kinship::set_chunk_slots(0);
    retrivesnp(-9);
    set_relatedness_word_kernels(true);
    set_relatedness_wide_kernel(true);
    // Called last, so every test starts with one thread.
    par_set_threads(1);
  }
};

// Registered when the test program starts, before any test runs.
const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRecords);
  // Runs during static initialization of this file; the listener list takes ownership of the
  // listener created with new.
  return true;
}();

}  // namespace
}  // namespace grelvantor::testing
