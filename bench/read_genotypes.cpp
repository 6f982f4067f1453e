// Reads one genotype file as the program would (one process) and reports the seconds taken.
//   bench_read_genotypes <layout 0-5> <individuals> <loci> <file> [threads]
// The SNP stream file goes next to the genotype file and is removed afterwards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/genotype.h"

int main(int argc, char** argv) {
  using namespace grelvantor;
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s layout individuals loci file [threads]\n", argv[0]);
    return 2;
  }
  RunOptions& o = options;
  o.DataForm = std::atoi(argv[1]);
  o.numindiv = std::atoi(argv[2]);
  o.NumLoci = std::atoi(argv[3]);
  o.dataname = argv[4];
  o.AllSNP = 1;
  o.missing = "-9";
  o.cnumindiv = std::to_string(o.numindiv);
  o.cnumloci = std::to_string(o.NumLoci);
  o.outfile = o.dataname + ".bench";
  o.snpgfile = o.outfile + "_G_0";
  o.K_LOW = 1;
  o.K_HIGH = 2;
  o.NumRun = 1;
  o.Model = 2;
  layout.ompthd = argc > 5 ? std::atoi(argv[5]) : 1;
  par_set_threads(layout.ompthd);
  layout.mkl1 = 1;
  layout.mkl2 = o.NumLoci;
  layout.numthdmk = o.NumLoci;
  layout.numlocithd = o.NumLoci;
  const auto start = std::chrono::steady_clock::now();
  ReadData();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("\nReadData: %.3f s\n", seconds);
  std::filesystem::remove(o.snpgfile);
  return 0;
}
