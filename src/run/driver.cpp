// The program's frame: start-up (floating-point mode, command line, process layout, banner,
// parameter file, locus split, checks of the output folder, genotype data, run-wide set-up, the
// genotypes' check value, relatedness, frequency prior), the loops over K and replicate runs
// (run_loops), and the end (summary, SNP stream file, MPI).
#include "run/driver.h"

#include <csignal>
#include <new>
#include <stdexcept>
#include <string>

#include "common/fpmode.h"
#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "genotype/genotype.h"
#include "relatedness/relatedness.h"
#include "report/report.h"
#include "run/banner.h"
#include "run/commandline.h"
#include "run/earlier_results.h"
#include "run/fatal.h"
#include "run/output_names.h"
#include "run/paramfile.h"
#include "run/process_layout.h"
#include "run/run_loops.h"
#include "run/setup.h"

namespace grelvantor {

namespace {

// The serial program has no process layout to start: it is process 0 of one.
void start_process_layout() {
  if (par_built_with_mpi()) {
    InitializeThreads();
  } else {
    layout.threadid = 0;
    layout.numthreads = 1;
    layout.thd0q = true;
  }
  par_set_threads(layout.ompthd);
}

// Process 0 shows the banner and the collected command-line messages. Returns true when the help
// word was given: then every process ends (they all read the same command line).
bool show_startup_banner() {
  ShowVersion();
  if (!options.keyinfor.empty()) screen_line(options.keyinfor);
  if (options.keyerror == 1 && layout.thd0q) pause_seconds(1);
  return options.keystop == 1;
}

int run_whole_program(int argc, char** argv) {
  // Start-up. A file-size limit would otherwise end the program by a signal in the middle of a
  // write, without a word and with its temporary files left behind; ignored, the write fails
  // (EFBIG) and is reported like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  set_flush_to_zero();
  getcommands(argc, argv);
  start_process_layout();
  if (show_startup_banner()) {
    par_finalize();
    return 0;
  }
  par_barrier();

  ReadPara();
  initialpara();
  if (layout.thd0q) {
    check_output_names();
    check_output_folders();
    remove_leftover_temporaries();
    check_earlier_results();
  }
  par_barrier();

  ReadData();
  SetPara();
  ComIndInb();
  set_genotype_check_values();
  check_earlier_genotypes();

  if (options.Mthd_R > 0) {
    context.comtime2[1] = walltime();
    Relatedness();
    context.comtime2[2] = walltime();
  }
  if (options.qfindmthd > 0 && !relatedness_loaded()) {
    int32_t done = 0;
    ReadRelatedness(1, done);
  } else if (options.qfindmthd == 0 && relatedness_loaded()) {
    release_relatedness();
  }
  SetFrePrior();

  // The loops over K and replicate runs.
  run_k_and_replicate_loops();

  // End.
  if (layout.thd0q) outputsum();
  delete_snp_stream_file();
  par_finalize();
  return 0;
}

}  // namespace

// Allocations the program sizes itself are tested where they are made, each with its own
// message; this is the last resort for the others (containers that grow, labels, names), so that
// running out of memory anywhere ends with a message and status 1, never with an abort.
int run_program(int argc, char** argv) {
  try {
    return run_whole_program(argc, argv);
  } catch (const std::bad_alloc&) {
    stoponerror("Not enough memory for this analysis. Out of memory!", "Grelvantor");
  } catch (const std::length_error&) {
    stoponerror("Not enough memory for this analysis. Out of memory!", "Grelvantor");
  }
}

}  // namespace grelvantor
