// The allele-frequency report: for every locus a block with its missing data and, per allele, its
// estimated frequency in each cluster and the mean over the clusters. wrtallelefre writes the
// blocks of a process's loci to a part file <croutfile>.Freq.<rank> (the admixture estimate
// calls it on every process when there are several); the last section of the result file holds
// the blocks of all loci, written directly with one process or merged from the part files in
// rank order, which are deleted afterwards.
//
// Block of locus l:
//   (empty line)
//   Locus <l>: <n> allele[s], <percent>% missing data
//   <name><6-character value of cluster 1>...<value of cluster K><value of the mean>   (n lines)
#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/admixture_result.h"
#include "common/genotype_store.h"
#include "common/output_file.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "genotype/packed.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "report/report_sections.h"
#include "run/text.h"
#include "run/text_fields.h"

namespace grelvantor {

namespace {

constexpr size_t kWriteChunk = 1 << 16;

std::string allele_name(const AlleleName& name) {
  std::string text(name.data(), name.size());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// Missing allele copies at every position s = mkl1..mkl2 of the SNP store (entry s - mkl1): two
// for every individual whose code there is 0. One pass over the packed words, individual by
// individual. Reads numindiv, mkl1, mkl2, IndivGtype2.
std::vector<int64_t> missing_snp_copies() {
  const int64_t positions = std::max<int64_t>(layout.mkl2 - layout.mkl1 + 1, 0);
  std::vector<int64_t> missing(static_cast<size_t>(positions), 0);
  if (positions == 0) return missing;
  const int64_t words = packed::last_word_index(positions) + 1;
  for (int64_t i = 1; i <= options.numindiv; ++i) {
    const int32_t* column = genotypes.IndivGtype2.column(i);
    for (int64_t w = 0; w < words; ++w) {
      const uint32_t word = static_cast<uint32_t>(column[w]);
      uint32_t absent = packed::kLoBits & packed::tail_mask(packed::slots_in_word(w, positions)) &
                        ~(packed::het_plane(word) | packed::hom1_plane(word) |
                          packed::hom2_plane(word));
      while (absent != 0) {
        const int64_t slot = std::countr_zero(absent) / 2;
        missing[static_cast<size_t>(w * packed::kLociPerWord + slot)] += 2;
        absent &= absent - 1;
      }
    }
  }
  return missing;
}

// Missing allele copies at every local locus l = mkl1..mkl2 (entry l - mkl1) of allele-coded
// data: the copies equal to 0. Reads numindiv, mkl1, mkl2, indivgtype (or, when only the
// one-byte codes are held, indivgtype3l with gtypeidx).
std::vector<int64_t> missing_allele_copies() {
  const GenotypeStore& g = genotypes;
  const int64_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  std::vector<int64_t> missing(static_cast<size_t>(std::max<int64_t>(mkl2 - mkl1 + 1, 0)), 0);
  for (int64_t i = 1; i <= options.numindiv; ++i) {
    for (int64_t l = mkl1; l <= mkl2; ++l) {
      int64_t absent = 0;
      if (g.indivgtype.allocated()) {
        absent = (g.indivgtype(1, l, i) == 0) + (g.indivgtype(2, l, i) == 0);
      } else {
        const int32_t code = g.indivgtype3l(i, l);
        absent = code == -128 ? 2 : (g.gtypeidx(1, code) == 0) + (g.gtypeidx(2, code) == 0);
      }
      missing[static_cast<size_t>(l - mkl1)] += absent;
    }
  }
  return missing;
}

// A locus header of a part file: "Locus <l>: <n> allele..."; false when the line is not one.
bool parse_locus_header(std::string_view line, int64_t& locus, int64_t& alleles) {
  int consumed = 0;
  long long l = 0, n = 0;
  const std::string text(line);
  if (std::sscanf(text.c_str(), "Locus %lld: %lld allele%n", &l, &n, &consumed) != 2 ||
      consumed == 0) {
    return false;
  }
  locus = l;
  alleles = n;
  return true;
}

// Whether line is an allele line of K clusters: a name of at most three characters followed by
// K + 1 six-character values " d.ddd" between 0 and 1.
bool is_allele_line(std::string_view line, int32_t K) {
  const size_t values = 6 * (static_cast<size_t>(K) + 1);
  if (line.size() < values || line.size() > values + 3) return false;
  for (size_t at = line.size() - values; at < line.size(); at += 6) {
    const std::string_view v = line.substr(at, 6);
    const bool digits = v[0] == ' ' && v[2] == '.' && (v[1] == '0' || v[1] == '1') &&
                        std::all_of(v.begin() + 3, v.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return false;
  }
  return true;
}

std::string freq_part_file(int32_t rank) { return context.croutfile + ".Freq." + itod(rank); }

// Copies the part files of all processes into the report in rank order, checking that they hold
// the blocks of loci 1..NumLoci in order, and deletes each after copying. Reads numpop, NumLoci,
// cnumloci, numthreads, croutfile.
void merge_frequency_part_files(OutputFile& report) {
  const int32_t K = context.numpop;
  std::string text;
  std::string line;
  int64_t loci = 0;
  int64_t alleles_due = 0;
  for (int32_t p = 0; p < layout.numthreads; ++p) {
    const std::string name = freq_part_file(p);
    PartFileLines lines(name);
    if (!lines.is_open()) stop_on_bad_part_file(name, "the file is missing or not a regular file", 0);
    while (lines.next(line)) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (line.size() < 2) continue;
      if (line.find("Locus") != std::string::npos) {
        int64_t locus = 0;
        if (alleles_due != 0 || !parse_locus_header(line, locus, alleles_due) ||
            locus != loci + 1 || alleles_due < 0) {
          stop_on_bad_part_file(name, "the block of locus " + itod64(loci + 1) + " is expected",
                                lines.line_number());
        }
        ++loci;
        if (loci % 1000 == 0) {
          screen_progress("Writing to file, allele frequency, Locus = " + itod64(loci));
        }
        text += "\n" + line + "\n";
      } else {
        if (alleles_due == 0 || !is_allele_line(line, K)) {
          stop_on_bad_part_file(name, "a line of allele frequencies of " + itod(K) +
                                          " clusters is out of place or malformed",
                                lines.line_number());
        }
        --alleles_due;
        text += line + "\n";
      }
      if (text.size() >= kWriteChunk) {
        report.write(text);
        text.clear();
      }
    }
    if (lines.failed()) stop_on_bad_part_file(name, "the file cannot be read", lines.line_number());
    if (alleles_due != 0) {
      stop_on_bad_part_file(name, "the block of locus " + itod64(loci) + " is incomplete", 0);
    }
    remove_file(name);
  }
  report.write(text);
  if (loci != options.NumLoci) {
    stop_on_bad_part_file(freq_part_file(layout.numthreads - 1),
                          "the files end after locus " + itod64(loci) + " of " + options.cnumloci,
                          0);
  }
  if (loci >= 1000) screen_line("\r" + std::string(82, ' '));
}

}  // namespace

// Reads numpop, numindiv, cnumloci, AllSNP, DataForm, mkl1, mkl2, mkl3, numallele2, snploc,
// alleleloc, nallallele, the genotypes, rawsnpid, rawalleleid, allelefre (allele first). Any
// process; only process 0 prints. No collectives.
void write_frequency_blocks(const std::function<void(std::string_view)>& sink) {
  const GenotypeStore& g = genotypes;
  const int32_t K = context.numpop;
  const int64_t N = options.numindiv;
  const bool snp = options.AllSNP == 1;
  const Array2<double>& f = admixture.allelefre;
  if (f.extent1() < g.nallallele || f.extent2() < K) {
    stoponerror("The allele frequencies of the admixture estimate of this run are missing!",
                "wrtallelefre");
  }
  screen_line("");
  screen_line("Writing to file, allele frequency, Locus:");
  const std::vector<int64_t> missing = snp ? missing_snp_copies() : missing_allele_copies();
  const std::string& all_one = value_text_c6(1000);
  std::string text;
  for (int64_t l = layout.mkl1; l <= layout.mkl3; ++l) {
    if ((l - layout.mkl1) % 100 == 0) screen_progress(itod64(l));
    const int64_t s = snp ? g.snploc(l) : l;
    const int64_t n = g.numallele2(l);
    const int64_t absent = s <= layout.mkl2 ? missing[static_cast<size_t>(s - layout.mkl1)] : 0;
    const double percent = N > 0 ? 100.0 * static_cast<double>(absent) / (2.0 * static_cast<double>(N)) : 0.0;
    text += "\nLocus " + itod64(l) + ": " + itod64(n) + (n < 2 ? " allele," : " alleles,") + " " +
            rtoc(percent, "(F7.3)") + "% missing data\n";
    for (int64_t a = 1; a <= n; ++a) {
      if (snp) {
        text += allele_name(options.DataForm == 0 ? g.rawsnpid(2 * l - 2 + a) : g.rawsnpid(a));
      } else {
        const auto& names = g.rawalleleid[static_cast<size_t>(l - layout.mkl1)];
        if (a <= static_cast<int64_t>(names.size())) {
          text += allele_name(names[static_cast<size_t>(a - 1)]);
        }
      }
      if (n < 2) {
        for (int32_t k = 0; k <= K; ++k) text += all_one;
      } else {
        const int64_t position = g.alleleloc(s - 1) + a;
        double sum = 0.0;
        for (int32_t k = 1; k <= K; ++k) {
          sum += f(position, k);
          text += value_text_c6(value_index(1000.0 * f(position, k)));
        }
        text += value_text_c6(value_index(1000.0 * sum / static_cast<double>(K)));
      }
      text += '\n';
    }
    if (text.size() >= kWriteChunk) {
      sink(text);
      text.clear();
    }
  }
  sink(text);
  screen_line("\r  Finished for locus 1 ~ " + options.cnumloci);
}

// Called by the admixture estimate on every process (more than one) with its part file name.
// Collective: one all-reduce (minimum) with more than one process, so that every process stops
// when any one could not write its file.
void wrtallelefre(const std::string& file) {
  OutputFile out(file);
  write_frequency_blocks([&out](std::string_view text) { out.write(text); });
  const bool written = out.commit();
  int32_t failed = written ? layout.numthreads : layout.threadid;
  if (layout.numthreads > 1) failed = par_min(failed);
  if (failed < layout.numthreads) {
    const std::string name = failed == layout.threadid ? file : freq_part_file(failed);
    stoponerror("Error writing file " + name + "!\nThe disk may be full.", "wrtallelefre");
  }
}

// "Allele frequency analysis", the last section of the result file. Reads numpop, cnumpop,
// numthreads; with one process the blocks come from this process's loci, else from the part
// files. Called by Output when OutAlleleFre is 1.
void write_allele_frequency_section(OutputFile& report) {
  const int32_t K = context.numpop;
  std::string text = title_block("Allele frequency analysis", 2);
  text += "Estimated allele frequency in each cluster\n";
  text += "Columns 1, 2~" + itod(K + 1) + " and " + itod(K + 2) +
          " list Allele-ID, allele frequency in clusters 1~" + context.cnumpop +
          " and mean (ancestral) allele frequency, respectively\n";
  report.write(text);
  if (layout.numthreads == 1) {
    write_frequency_blocks([&report](std::string_view blocks) { report.write(blocks); });
  } else {
    merge_frequency_part_files(report);
  }
}

}  // namespace grelvantor
