#include "run/process_layout.h"

#include <cstdlib>

#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {

namespace {

int32_t launcher_process_count() {
  // MPICH's launcher and Open MPI's tell every process the size of the job.
  for (const char* name : {"PMI_SIZE", "OMPI_COMM_WORLD_SIZE"}) {
    const char* text = std::getenv(name);
    if (text == nullptr) continue;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value > 1 && value <= 1000000000L) {
      return static_cast<int32_t>(value);
    }
  }
  return 1;
}

}  // namespace

void InitializeThreads() {
  layout.threadid = 0;
  layout.numthreads = 1;
  // Without MPI:1 each process of a multi-process job would run the whole analysis on its own
  // and all of them would write the same files at once.
  if (options.mpirun != 1 && launcher_process_count() > 1) {
    stoponerror("This program was started as " + itod(launcher_process_count()) +
                    " MPI processes without the option MPI:1. Add MPI:1 to the command line to "
                    "run it as one job of several processes, or start it as one process.",
                "InitializeThreads");
  }
  if (options.mpirun == 1) {
    if (!par_start_mpi()) stoponerror("Error starting MPI program. Terminating.", "InitializeThreads");
    layout.threadid = par_rank();
    layout.numthreads = par_size();
  }
  layout.thd0q = layout.threadid == 0;
}

LocusSlice locus_slice(int32_t num_loci, int32_t processes, int32_t rank) {
  const int32_t q = num_loci / processes;
  const int32_t r = num_loci % processes;
  const auto count_of = [&](int32_t p) { return p < r ? q + 1 : q; };
  // Processes before `rank` hold q loci each plus one more for each of the first r of them.
  const int32_t before = rank * q + (rank < r ? rank : r);
  LocusSlice slice{};
  slice.first = 1 + before;
  slice.count = count_of(rank);
  // before + count never exceeds num_loci, whereas first + count may pass the 32-bit limit.
  slice.last = before + slice.count;
  slice.largest = count_of(0);
  return slice;
}

void initialpara() {
  // Allele pair of each 2-bit SNP code: missing, the two homozygotes, the heterozygote.
  genotypes.snpgtype.resize(1, 2, 0, 3);
  genotypes.snpgtype(1, 0) = 0;
  genotypes.snpgtype(2, 0) = 0;
  genotypes.snpgtype(1, 1) = 1;
  genotypes.snpgtype(2, 1) = 1;
  genotypes.snpgtype(1, 2) = 2;
  genotypes.snpgtype(2, 2) = 2;
  genotypes.snpgtype(1, 3) = 1;
  genotypes.snpgtype(2, 3) = 2;

  const LocusSlice slice = locus_slice(options.NumLoci, layout.numthreads, layout.threadid);
  layout.mkl1 = slice.first;
  layout.mkl2 = slice.last;
  layout.numthdmk = slice.count;
  layout.numlocithd = slice.largest;

  if (options.AllSNP == 1) options.snpgfile = options.outfile + "_G_" + itod(layout.threadid);
  options.idum0 = -1;
}

}  // namespace grelvantor
