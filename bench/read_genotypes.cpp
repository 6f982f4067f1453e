// Reads one genotype file as the program would (one process) and reports the seconds taken.
//   bench_read_genotypes <layout 0-5> <individuals> <loci> <file> [threads]
// The SNP stream file goes next to the genotype file and is removed afterwards.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_setup.h"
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
  // The reader's layouts 3-5 hold SNPs only; the text layouts are read as SNP data here too.
  configure_bench_run(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), argv[4],
                      argc > 5 ? std::atoi(argv[5]) : 1);
  RunOptions& o = options;
  o.AllSNP = 1;
  const auto start = std::chrono::steady_clock::now();
  ReadData();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("\nReadData: %.3f s\n", seconds);
  std::filesystem::remove(o.snpgfile);
  return 0;
}
