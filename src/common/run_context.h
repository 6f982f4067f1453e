// ParallelLayout: which process this is, how many there are, the threads per process and this
// process's slice of loci mkl1..mkl2 ("the slice"). RunContext: the current K and replicate run,
// the run's file name, the layout flag of the log-frequency table and the phase time stamps.
// One of each per process, written by the main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace grelvantor {

struct ParallelLayout {
  int32_t threadid = 0;    // MPI rank, 0 without MPI
  int32_t numthreads = 1;  // number of processes; collectives only when above 1
  bool thd0q = true;       // this is process 0: it alone prints and writes reports
  int32_t ompthd = 1;      // OpenMP threads per process
  int32_t mkl1 = 1;        // first locus of the slice (loci numbered 1..NumLoci)
  int32_t mkl2 = 0;        // last locus of the slice, lowered by monomorphic compaction
  int32_t mkl3 = 0;        // last locus of the slice before compaction
  int32_t numthdmk = 0;    // loci in the slice at set-up
  int32_t numlocithd = 0;  // loci in process 0's slice, the largest of any process
};

struct RunContext {
  int32_t numpop = 0;               // current K
  std::string cnumpop;              // decimal text of numpop
  int32_t Replicate = 0;            // current replicate run 1..NumRun
  std::string croutfile;            // <outfile>_K_<K>_R_<run>
  int32_t nprowcol = -1;            // AlleleP layout: 1 cluster-fastest, 0 allele-fastest, -1 open
  std::array<int32_t, 6> comtime{};  // comtime(0:5), phase stamps of the run
  std::array<int32_t, 5> comtime2{}; // comtime2(1:4); element 0 unused
};

extern ParallelLayout layout;
extern RunContext context;

}  // namespace grelvantor
