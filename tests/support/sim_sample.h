// Simulated SNP samples with known population structure, written in every genotype file layout.
//
// simulate_snp_sample draws K populations from one ancestral population: at every locus an
// ancestral frequency of allele 1 is drawn in 0.1..0.9 and each population's frequency departs
// from it by a normal step of variance fst p (1 - p) (kept inside 0.01..0.99); each individual
// belongs to population 1 + (i - 1) * K / N (contiguous groups) and draws its two copies from
// its population's frequency. A share of loci is made monomorphic on purpose (all homozygotes of
// one allele, or all missing), and every other genotype is missing with the given probability.
// The draws come from a fixed generator (SplitMix64), so a spec gives the same sample on every
// machine and in every later test.
//
// Genotypes are kept as the store's 2-bit codes: 0 missing, 1 homozygote of allele 1, 2
// homozygote of allele 2, 3 heterozygote. Layouts 1 to 5 carry these codes directly; layout 0
// names alleles by their first appearance at a locus, so its codes are layout0_codes().
//
// Writers (one file each, no other files unless said):
//   write_layout0  one row per individual: label [pop] [flag] [X Y] then two allele names per
//                  locus ("A" for allele 1, "G" for allele 2, the missing code for a missing one)
//   write_layout1  two rows per individual: label line, then one digit per locus (2, 1, 0, 9)
//   write_layout2  header lines (labels, [pops], [flags], [X and Y]) then one row per locus
//   write_layout3  binary rows of (L - 1) / 4 + 1 bytes, 2 bits per locus (copies of allele 1)
//   write_ped      PLINK text records: family, id, father, mother, sex, phenotype, allele pairs
//   write_bed      PLINK SNP-major binary file (magic bytes 6C 1B 01) plus .bim and .fam beside
//                  it when `with_sidecars` is set
// The command-line tool tests/tools/make_sample.cpp writes all of them for a given size.
//
// simulate_admixed_sample draws admixed individuals instead: each individual's proportions over
// the K clusters come from a symmetric Dirichlet(alpha); at every locus an ancestral frequency p
// is drawn in 0.1..0.9 and each cluster's frequency from the Balding-Nichols model,
// Beta(p (1 - F) / F, (1 - p) (1 - F) / F) with F = fst; each allele copy of an individual first
// draws its cluster from the individual's proportions, then its allele from that cluster. The true
// proportions are kept (SimSample::admixture) so that an estimate can be compared with them;
// `population` holds each individual's cluster of largest proportion. Monomorphic loci and
// missing genotypes are made as in simulate_snp_sample.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace grelvantor::testing {

struct SimSpec {
  int32_t numindiv = 40;
  int32_t numloci = 100;
  int32_t numpops = 2;
  double fst = 0.1;           // divergence of the populations from the ancestral frequencies
  double missing = 0.02;      // probability that a genotype is missing
  double monomorphic = 0.05;  // share of loci made monomorphic on purpose
  uint64_t seed = 1;
};

// An admixed sample: SimSpec's sizes, missing and monomorphic shares and seed, plus the
// Dirichlet parameter of the proportions (fst is the Balding-Nichols F here).
struct AdmixSpec {
  SimSpec base;
  double alpha = 0.5;
};

struct SimSample {
  int32_t numindiv = 0;
  int32_t numloci = 0;
  int32_t numpops = 0;
  std::vector<uint8_t> codes;        // [(i - 1) * numloci + (l - 1)]
  std::vector<std::string> labels;   // [i - 1]: "Ind1", "Ind2", ...
  std::vector<int32_t> population;   // [i - 1]: 1..numpops
  // Admixed samples only: [(i - 1) * numpops + (k - 1)], the true proportion of cluster k in
  // individual i (each individual's entries sum to 1). Empty for unadmixed samples.
  std::vector<double> admixture;
  double proportion(int64_t i, int64_t k) const {
    return admixture[static_cast<size_t>((i - 1) * numpops + (k - 1))];
  }
  int code(int64_t i, int64_t l) const {
    return codes[static_cast<size_t>((i - 1) * numloci + (l - 1))];
  }
  // True when the locus holds a heterozygote or both homozygotes (a polymorphic SNP).
  bool polymorphic(int64_t l) const;
};

SimSample simulate_snp_sample(const SimSpec& spec);
SimSample simulate_admixed_sample(const AdmixSpec& spec);

// Root mean squared difference between estimated proportions est[(i - 1) * K + (k - 1)] and the
// sample's true ones, under the relabelling of the estimate's clusters that makes it smallest
// (every permutation of K labels is tried, so keep K small).
double admixture_rmse_best_permutation(const SimSample& s, const std::vector<double>& est);

// Writes the true proportions, one row per individual with K numbers (6 decimals).
void write_true_admixture(const SimSample& s, const std::filesystem::path& path);

// Codes as layout 0 reads them: allele 1 is the first allele named at the locus.
std::vector<uint8_t> layout0_codes(const SimSample& s);

struct TextFields {
  bool popdata = false;        // population label "Pop<k>"
  bool popflag = false;        // flag 1 for odd individuals, 0 for even ones
  bool location = false;       // X and Y coordinates
  std::string missing = "-9";  // missing allele name of layout 0
};

void write_layout0(const SimSample& s, const std::filesystem::path& path, const TextFields& f = {});
void write_layout1(const SimSample& s, const std::filesystem::path& path, const TextFields& f = {});
void write_layout2(const SimSample& s, const std::filesystem::path& path, const TextFields& f = {});
void write_layout3(const SimSample& s, const std::filesystem::path& path);
void write_ped(const SimSample& s, const std::filesystem::path& path);
void write_bed(const SimSample& s, const std::filesystem::path& path, bool with_sidecars = false);

}  // namespace grelvantor::testing
