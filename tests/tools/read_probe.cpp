// Reads one genotype file with ReadData in a fresh process and prints what the store holds, so
// tests can check every layout without sharing the converters' per-program state.
//   read_probe <layout> <individuals> <loci> <file> <outdir> <rank> <size> [allsnp]
// rank and size choose the slice that process `rank` of `size` would read (the reading itself
// runs as one process). Output lines (screen output of the reader goes before them):
//   @slice <mkl1> <mkl2 after compaction> <mkl3>
//   @numallele2 <one digit per locus of the slice>
//   @snploc <locus of each slot mkl1..mkl2, blank-separated>
//   @codes <i> <one code digit per slot mkl1..mkl2>       for every individual
//   @label <i> <label>                                     for every individual
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "genotype/genotype.h"
#include "genotype/packed.h"

int main(int argc, char** argv) {
  using namespace grelvantor;
  if (argc < 8) {
    std::fprintf(stderr, "usage: %s layout individuals loci file outdir rank size [allsnp]\n", argv[0]);
    return 2;
  }
  RunOptions& o = options;
  o.DataForm = std::atoi(argv[1]);
  o.numindiv = std::atoi(argv[2]);
  o.NumLoci = std::atoi(argv[3]);
  o.dataname = argv[4];
  o.outfile = std::string(argv[5]) + "/probe";
  const int rank = std::atoi(argv[6]), size = std::atoi(argv[7]);
  o.AllSNP = argc > 8 ? std::atoi(argv[8]) : 1;
  o.snpgfile = o.outfile + "_G_" + std::to_string(rank);
  o.missing = "-9";
  o.cnumindiv = std::to_string(o.numindiv);
  o.cnumloci = std::to_string(o.NumLoci);
  o.K_LOW = 1;
  o.K_HIGH = 2;
  o.NumRun = 1;
  o.Model = 2;
  const int q = o.NumLoci / size, r = o.NumLoci % size;
  int first = 1;
  for (int p = 0; p < rank; ++p) first += q + (p < r ? 1 : 0);
  const int count = q + (rank < r ? 1 : 0);
  layout.mkl1 = first;
  layout.mkl2 = first + count - 1;
  layout.numthdmk = count;
  layout.numlocithd = q + (r > 0 ? 1 : 0);
  ReadData();
  const GenotypeStore& g = genotypes;
  std::printf("\n@slice %d %d %d\n@numallele2 ", layout.mkl1, layout.mkl2, layout.mkl3);
  for (int l = layout.mkl1; l <= layout.mkl3; ++l) std::printf("%d", g.numallele2(l));
  std::printf("\n@snploc");
  for (int l = layout.mkl1; l <= layout.mkl2; ++l) std::printf(" %d", o.AllSNP == 1 ? g.snploc(l) : l);
  std::printf("\n");
  if (o.AllSNP == 1) {
    for (int i = 1; i <= o.numindiv; ++i) {
      std::printf("@codes %d ", i);
      for (int l = layout.mkl1; l <= layout.mkl2; ++l) {
        std::printf("%d", packed::code_in(g.IndivGtype2.column(i), l - layout.mkl1));
      }
      std::printf("\n");
    }
  }
  for (int i = 1; i <= o.numindiv && i <= static_cast<int>(sample.IndivID.size()); ++i) {
    std::printf("@label %d %s\n", i, sample.IndivID[static_cast<size_t>(i - 1)].c_str());
  }
  return 0;
}
