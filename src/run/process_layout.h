// The process layout: which MPI process this is, how many there are, and which slice of the loci
// mkl1..mkl2 this process holds. Every process holds all individuals but only its own slice.
#pragma once

#include <cstdint>

namespace grelvantor {

// Starts MPI when options.mpirun is 1 and fills layout.threadid, numthreads and thd0q; with any
// other value the program is one process of rank 0. Every process calls it once, right after
// getcommands (the MPI programs only; the serial program sets the same fields itself). Stops
// with "Error starting MPI program. Terminating." when MPI fails to start, and without MPI:1
// when the launcher started several processes (each would run the whole analysis alone).
void InitializeThreads();

// One process's share of the loci: consecutive slices in rank order, the first NumLoci mod P
// processes holding one locus more. An empty slice has count 0 and first = last + 1.
struct LocusSlice {
  int32_t first;    // mkl1
  int32_t last;     // mkl2
  int32_t count;    // numthdmk
  int32_t largest;  // numlocithd: the count of process 0
};
LocusSlice locus_slice(int32_t num_loci, int32_t processes, int32_t rank);

// Run-wide values that depend on the process: genotypes.snpgtype, the slice (layout.mkl1, mkl2,
// numthdmk, numlocithd), options.snpgfile (AllSNP 1 only) and options.idum0. Every process calls
// it once, after ReadPara; no collectives (every process computes every slice).
void initialpara();

}  // namespace grelvantor
