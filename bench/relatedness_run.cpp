// Computes the pairwise relatedness of one genotype file as the program would (one process):
// reads the file, sets up, and runs Relatedness; reports the seconds of each step.
//   bench_relatedness <layout 0-5> <individuals> <loci> <file> <estimator 1|2> [threads]
// Writes <file>.bench.Relatedness1 and .Relatedness next to the genotype file (any earlier pair
// of that name is removed first, so the estimate always runs) and removes the SNP stream file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_setup.h"
#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/genotype.h"
#include "relatedness/relatedness.h"
#include "run/setup.h"

int main(int argc, char** argv) {
  using namespace grelvantor;
  using Clock = std::chrono::steady_clock;
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s layout individuals loci file estimator [threads]\n", argv[0]);
    return 2;
  }
  configure_bench_run(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), argv[4],
                      argc > 6 ? std::atoi(argv[6]) : 1);
  RunOptions& o = options;
  o.Mthd_R = std::atoi(argv[5]);

  const auto start = Clock::now();
  ReadData();
  SetPara();
  ComIndInb();
  set_genotype_check_values();
  for (const char* suffix : {".Relatedness1", ".Relatedness", ".Relatedness1.info"}) {
    std::filesystem::remove(o.outfile + suffix);
  }
  const auto estimate = Clock::now();
  const double cpu0 = par_cpu_seconds();
  Relatedness();
  const double cpu = par_cpu_seconds() - cpu0;
  const auto end = Clock::now();
  const auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  std::printf("\nRead and set-up: %.3f s\nRelatedness: %.3f s\nRelatedness CPU: %.3f s\n",
              seconds(start, estimate), seconds(estimate, end), cpu);
  std::filesystem::remove(o.snpgfile);
  return 0;
}
