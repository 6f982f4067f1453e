// Writes one simulated SNP sample in every genotype file layout (see support/sim_sample.h).
//   make_sample <individuals> <loci> <populations> <seed> <directory> [layouts]
//               [--admixed <alpha> <fst>]
// layouts is a list of 0 1 2 3 4 5 without separators (default all). Files: sample.0.txt,
// sample.1.txt, sample.2.txt, sample.3.bin, sample.ped, sample.bed with .bim and .fam.
// With --admixed the individuals are admixed (Dirichlet(alpha) proportions, Balding-Nichols
// cluster frequencies with the given Fst) and their true proportions go to sample.Qtrue.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/sim_sample.h"

int main(int argc, char** argv) {
  using namespace grelvantor::testing;
  const char* usage =
      "usage: %s individuals loci populations seed directory [layouts] [--admixed alpha fst]\n";
  if (argc < 6) {
    std::fprintf(stderr, usage, argv[0]);
    return 2;
  }
  AdmixSpec admix;
  SimSpec& spec = admix.base;
  spec.numindiv = std::atoi(argv[1]);
  spec.numloci = std::atoi(argv[2]);
  spec.numpops = std::atoi(argv[3]);
  spec.seed = std::strtoull(argv[4], nullptr, 10);
  if (spec.numindiv < 1 || spec.numloci < 1 || spec.numpops < 1) {
    std::fprintf(stderr, "individuals, loci and populations must be at least 1\n");
    return 2;
  }
  const std::filesystem::path dir = argv[5];
  std::string layouts = "012345";
  bool admixed = false;
  for (int a = 6; a < argc; ++a) {
    if (std::strcmp(argv[a], "--admixed") == 0) {
      if (a + 2 >= argc) {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
      }
      admixed = true;
      admix.alpha = std::atof(argv[a + 1]);
      spec.fst = std::atof(argv[a + 2]);
      if (!(admix.alpha > 0.0) || !(spec.fst > 0.0 && spec.fst < 1.0)) {
        std::fprintf(stderr, "alpha must be positive and fst within (0, 1)\n");
        return 2;
      }
      a += 2;
    } else {
      layouts = argv[a];
    }
  }
  std::filesystem::create_directories(dir);
  const SimSample s = admixed ? simulate_admixed_sample(admix) : simulate_snp_sample(spec);
  if (admixed) write_true_admixture(s, dir / "sample.Qtrue");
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
