// The records a benchmark program sets up to read one genotype file as the program would, on one
// process with the whole file as its slice: layout 0-5, N individuals, L loci, `threads` OpenMP
// threads; output files beside the genotype file (<file>.bench...).
#pragma once

#include <cstdint>
#include <string>

#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {

inline void configure_bench_run(int32_t data_form, int32_t N, int32_t L, const std::string& file,
                                int32_t threads) {
  RunOptions& o = options;
  o.DataForm = data_form;
  o.numindiv = N;
  o.NumLoci = L;
  o.dataname = file;
  o.AllSNP = data_form >= 3 ? 1 : 0;
  o.missing = "-9";
  o.cnumindiv = std::to_string(N);
  o.cnumloci = std::to_string(L);
  o.outfile = file + ".bench";
  o.snpgfile = o.outfile + "_G_0";
  o.K_LOW = 1;
  o.K_HIGH = 2;
  o.NumRun = 1;
  o.Model = 2;
  layout.ompthd = threads;
  par_set_threads(threads);
  layout.mkl1 = 1;
  layout.mkl2 = L;
  layout.numthdmk = L;
  layout.numlocithd = L;
}

}  // namespace grelvantor
