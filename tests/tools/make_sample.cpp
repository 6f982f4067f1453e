// Writes one simulated SNP sample in every genotype file layout (see support/sim_sample.h).
//   make_sample <individuals> <loci> <populations> <seed> <directory> [layouts]
// layouts is a list of 0 1 2 3 4 5 without separators (default all). Files: sample.0.txt,
// sample.1.txt, sample.2.txt, sample.3.bin, sample.ped, sample.bed with .bim and .fam.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/sim_sample.h"

int main(int argc, char** argv) {
  using namespace grelvantor::testing;
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s individuals loci populations seed directory [layouts]\n", argv[0]);
    return 2;
  }
  SimSpec spec;
  spec.numindiv = std::atoi(argv[1]);
  spec.numloci = std::atoi(argv[2]);
  spec.numpops = std::atoi(argv[3]);
  spec.seed = std::strtoull(argv[4], nullptr, 10);
  if (spec.numindiv < 1 || spec.numloci < 1 || spec.numpops < 1) {
    std::fprintf(stderr, "individuals, loci and populations must be at least 1\n");
    return 2;
  }
  const std::filesystem::path dir = argv[5];
  const std::string layouts = argc > 6 ? argv[6] : "012345";
  std::filesystem::create_directories(dir);
  const SimSample s = simulate_snp_sample(spec);
  for (const char c : layouts) {
    switch (c) {
      case '0': write_layout0(s, dir / "sample.0.txt"); break;
      case '1': write_layout1(s, dir / "sample.1.txt"); break;
      case '2': write_layout2(s, dir / "sample.2.txt"); break;
      case '3': write_layout3(s, dir / "sample.3.bin"); break;
      case '4': write_ped(s, dir / "sample.ped"); break;
      case '5': write_bed(s, dir / "sample.bed", true); break;
      default: std::fprintf(stderr, "unknown layout %c\n", c); return 2;
    }
  }
  return 0;
}
