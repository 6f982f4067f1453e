// Shared pieces of the start-up end-to-end tests: a valid parameter file with lines to replace,
// and the screen texts every run begins with.
#pragma once

#include <array>
#include <map>
#include <string>

namespace grelvantor::testing {

inline const char* kBannerScreen =
    "-----------------------------------------------------------------\n"
    "Grelvantor, Version 1.5.0.0, Build 20240925\n"
    "-----------------------------------------------------------------\n"
    "\n";

// Until the genotype reader lands no genotype data are in memory after the start-up, so the
// run-wide set-up stops for lack of variation: the screen text and routine of that stop.
inline const char* kNoGenotypeDataStop =
    "\nAllocating workspace variables...\n"
    "\nProgram stops: no variation in marker data\n"
    "\nProgram stopped in subroutine SetPara\n";

// 24 records (5 individuals, 10 loci, K 1..2, one run, Model 2, genotype geno.txt, output out),
// one per line with a comment after most values; `lines` replaces whole lines by record number;
// `records` < 24 ends the file early.
inline std::string parameter_text(const std::map<int, std::string>& lines = {},
                                  int records = 24) {
  std::array<std::string, 25> values = {
      "",          "5      #individuals", "10     #loci", "0      AllSNP", "-9     missing",
      "7      seed", "geno.txt",          "out",         "0      Scaling", "1      K_LOW",
      "2      K_HIGH", "1    NumRun",     "0      Q update", "0",          "0",
      "0",          "2      Model",       "0",           "0",             "0",
      "0      DataForm", "0",             "1      Mthd_R", "0",           "1      FrePrior"};
  for (const auto& [record, text] : lines) values[static_cast<std::size_t>(record)] = text;
  std::string out;
  for (int r = 1; r <= records; ++r) out += values[static_cast<std::size_t>(r)] + "\n";
  return out;
}

// A valid layout-0 genotype file for parameter_text's runs: `individuals` rows of a label and two
// allele names per locus ("1" and "2", so it reads as SNP data and as general alleles alike).
inline std::string genotype_text(int individuals = 5, int loci = 10) {
  std::string out;
  for (int i = 1; i <= individuals; ++i) {
    out += 'I';
    out += std::to_string(i);
    for (int l = 1; l <= loci; ++l) out += (i + l) % 3 == 0 ? " 1 2" : ((i + l) % 3 == 1 ? " 1 1" : " 2 2");
    out += "\n";
  }
  return out;
}

// True when a run read its genotype data and went on: it ended normally, or its set-up found no
// variation (what the set-up says while the text-layout row converters are placeholders).
inline bool went_past_the_reader(int status, const std::string& out) {
  const std::string stop = kNoGenotypeDataStop;
  return status == 0 ||
         (out.size() >= stop.size() && out.compare(out.size() - stop.size(), stop.size(), stop) == 0);
}

// True when `out` begins with `head` (the reader's own lines follow the start-up's).
inline bool starts_with(const std::string& out, const std::string& head) {
  return out.compare(0, head.size(), head) == 0;
}

}  // namespace grelvantor::testing
