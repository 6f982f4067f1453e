#include "run/run_loops.h"

#include <string>
#include <system_error>

#include "admixture/admixture.h"
#include "anneal/anneal.h"
#include "common/output_file.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "hybrid/hybrid.h"
#include "kmeans/kmeans.h"
#include "relatedness/relatedness.h"
#include "report/report.h"
#include "run/banner.h"
#include "run/fatal.h"
#include "run/setup.h"
#include "run/text.h"

namespace grelvantor {

namespace {

int32_t skipped_runs = 0;

void barrier_if_parallel() {
  if (layout.numthreads > 1) par_barrier();
}

// Whether the run's result file exists. Process 0 looks and tells the others: processes that
// asked a shared (network) file system on their own could see different answers, and a process
// that carries the run out while another skips it would wait at a barrier for ever.
bool result_file_exists(const std::string& name) {
  int32_t exists = 0;
  if (layout.thd0q) {
    // Only a regular file is a finished run's result: a FIFO, a folder or a dangling link under
    // the name is replaced by the run's own result file.
    exists = is_regular_file(name) ? 1 : 0;
  }
  if (layout.numthreads > 1) par_broadcast(std::span<int32_t>(&exists, 1));
  return exists != 0;
}

void skip_run() {
  ++skipped_runs;
  screen_line("Output file, " + context.croutfile + ", exist. This run will be skipped.");
  screen_line(
      "To conduct the analysis anew, please delete this and other associated output files.");
  if (skipped_runs == 1) pause_seconds(3);
}

// The analyses of one run carried out, with the stamps that time its phases.
void carry_out_run(int32_t run) {
  const int32_t model = options.Model;
  int64_t iterations = 0;
  double best_logl = 0.0;
  auto stamp_from = [](int first) {
    const int32_t now = walltime();
    for (int j = first; j <= 5; ++j) context.comtime[static_cast<size_t>(j)] = now;
  };

  context.comtime[0] = walltime();
  Anneal(iterations, best_logl);
  context.comtime[1] = walltime();

  ComputeQ(run);
  stamp_from(2);
  barrier_if_parallel();

  if (model >= 3) {
    hybridclass(run);
    stamp_from(3);
  }
  if (layout.thd0q && model == 4) {
    migration(run);
    stamp_from(4);
  }
  barrier_if_parallel();

  if (options.KinShipQ == 1) {
    Kinship();
    stamp_from(5);
  }

  // The result file appears under its name only once the run's other files are written: an
  // existing result file marks a finished run.
  if (layout.thd0q) {
    OutputFile report(context.croutfile);
    ShowVersion(report);
    Output(report, run, iterations, best_logl);
    const bool log_written = formlog(iterations);
    put_report_in_place(report, log_written);
  }
  barrier_if_parallel();
}

}  // namespace

int32_t skipped_run_count() { return skipped_runs; }
void reset_skipped_run_count() { skipped_runs = 0; }

void run_k_and_replicate_loops() {
  for (int32_t K = options.K_LOW; K <= options.K_HIGH; ++K) {
    context.numpop = K;
    context.cnumpop = itod(K);
    context.nprowcol = -1;
    if (options.UseKMeans == 1) {
      context.comtime2[3] = walltime();
      KMeanMethod();
      context.comtime2[4] = walltime();
    }
    for (int32_t run = 1; run <= options.NumRun; ++run) {
      InitialVar(run);
      if (result_file_exists(context.croutfile)) {
        skip_run();
        continue;
      }
      carry_out_run(run);
    }
  }
}

}  // namespace grelvantor
