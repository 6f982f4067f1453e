// Genotype data input and summary: reads the genotype file in any of its six layouts into the
// genotype store (GenotypeStore, SampleInfo), and derives each individual's genotype tallies,
// inbreeding coefficient and the locus weights (InbreedingSummary).
//
// Vocabulary: the "slice" is this process's loci mkl1..mkl2 (every process keeps all
// individuals); a "word" is a 32-bit word of sixteen 2-bit SNP codes (genotype/packed.h knows the
// layout); the "SNP stream file" is options.snpgfile, this process's packed words on disk.
// Layouts (DataForm): 0 one text row per individual, 1 two rows per individual, 2 one row per
// locus, 3 one binary row of bytes per individual, 4 PLINK .ped, 5 PLINK .bed.
//
// Files: reader.cpp (ReadData's order of steps), reader_text.cpp (layouts 0-2),
// reader_snp.cpp (layouts 3-5, polymorphism scan), recoding.cpp (allele counts, compaction,
// statistics), snp_stream.cpp (stream file, readgtype, retrivesnp), summary.cpp (screen),
// text_input.* (lines and free-format records), check_value.cpp (check value of the genotypes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace grelvantor {

// Reads the genotype file into the store: every process reads the file and keeps its slice;
// monomorphic SNPs are compacted to the end of the slice (mkl2 lowered, mkl3 set); the SNP
// stream file is written (AllSNP 1); process 0 prints progress and the data summary. All
// processes, once; collectives: barriers and the all-reductions of the allele statistics.
void ReadData();
// Genotype tallies, inbreeding coefficients and locus weights (all processes; all-reduces).
void ComIndInb();
// The check values of the genotypes (check_value.cpp), the same on every process and for every
// process and thread count: check_value, "2:" and 32 hexadecimal digits, changes with any
// genotype and with the place of any locus in the data; check_value_unordered, 32 hexadecimal
// digits, changes with any genotype but not with the order of the loci (the value that earlier
// versions recorded). Reads the genotype store (IndivGtype2 in its normal layout, or
// indivgtype; numallele, snploc), numindiv, AllSNP and the slice; writes both values of the
// store. All processes; one all-reduce (sum of four 64-bit integers).
void set_genotype_check_values();
inline constexpr std::string_view kOrderedCheckValuePrefix = "2:";
// Whether a recorded value has the form of check_value_unordered: 32 digits 0-9, a-f.
bool is_unordered_check_value_form(std::string_view value);
// The check value of these genotypes in the form of a value that a file records: the unordered
// one for a value of its form (a file of an earlier version), the ordered one for any other,
// an empty or damaged value included. Reads the genotype store. Any process, no collectives.
const std::string& check_value_in_form_of(std::string_view recorded);
// Whether a recorded value is the check value of these genotypes (check_value_in_form_of).
bool is_check_value_of_these_genotypes(std::string_view recorded);
// Swaps the packed SNP words through the SNP stream file: mode 1 replaces IndivGtype2 by its
// transpose indivgtype1, mode 2 restores IndivGtype2. caller names the routine in a fatal stop.
// All processes, each on its own file; no collectives.
void readgtype(int32_t mode, std::string_view caller);
// Deletes this process's SNP stream file (AllSNP 1), at the end of the program or before a stop
// that leaves the output folder as the start found it; a failure is only noted.
// Every process, each its own file; no collectives.
void delete_snp_stream_file();
// Unpacks individual i's SNP codes into moves.moveindgtype(mkl1:mkl2), keeping the last
// individual cached; a negative i resets the cache. Serial callers only (threads inside).
void retrivesnp(int32_t i);

}  // namespace grelvantor
