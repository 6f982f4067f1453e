// The steps of the genotype reader (ReadData), shared between its files and open to the tests.
//
// ReadData (reader.cpp) runs these in a fixed order on every process: it allocates the store,
// reads the layout (reader_text.cpp: layouts 0-2; reader_snp.cpp: layouts 3-5), scans the SNP
// layouts for polymorphism, finishes the allele counts and compacts the monomorphic SNPs
// (recoding.cpp), gathers the allele statistics, writes the SNP stream file (snp_stream.cpp) and
// prints the summary (summary.cpp). All of them read and write the program-wide records
// (options, layout, genotypes, sample); the collectives they make are named at each routine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/array.h"

namespace grelvantor {

class LineReader;
class TextLineSource;

namespace reader {

// --- Short genotype lines of layouts 1 and 2 ----------------------------------------------------
// A genotype line of layout 1 (one individual's) or of layout 2 (one locus's) that holds fewer
// characters than the loci (layout 1) or individuals (layout 2) asked for: the reading pads it
// with blanks, so the characters it lacks are read as missing genotypes. The reading loops note
// every such line they read; ReadData reports them once, after the reading.
struct ShortLine {
  int64_t line = 0;   // the line's number in the file
  int64_t owner = 0;  // the individual (layout 1) or the locus (layout 2) whose line it is
  int64_t found = 0;  // its characters, without the line end
};
inline constexpr size_t kNamedShortLines = 5;
struct ShortLines {
  int64_t asked = 0;          // the characters of a full line: NumLoci or numindiv
  bool locus_lines = false;   // layout 2: each process has noted only the lines of its own loci
  int64_t count = 0;          // the short lines noted
  std::vector<ShortLine> named;  // the first kNamedShortLines of them, in file order
};
// Notes line (number line_number of the file, owner's line) when it holds fewer than
// tally.asked characters. No records; any process.
void note_short_line(ShortLines& tally, std::string_view line, int64_t line_number,
                     int64_t owner);
// The warning that names the first short lines and gives their number; nothing when there are
// none. Reads: dataname, thd0q (process 0 prints), numthreads, threadid. Called by ReadData on
// every process. Collectives: for layout 2 with more than one process, one sum of
// numthreads x (1 + 3 kNamedShortLines) 64-bit integers (the notes of every process's loci).
void report_short_lines(const ShortLines& mine);

// --- Reading loops (all processes; no collectives) ----------------------------------------------
// Text layouts, through the row converters. NW is the last word index of IndivGtype2. Layouts 1
// and 2 return the short genotype lines they met (see ShortLines).
void read_layout0(TextLineSource& in);
ShortLines read_layout1(TextLineSource& in, int32_t NW);
ShortLines read_layout2(TextLineSource& in);
// SNP layouts read straight into IndivGtype2 (a file descriptor of the open data file).
void read_layout3(int fd);
void read_layout4(LineReader& in);
void read_layout5(int fd);
// Layout 5 kernel: rows of a .bed held in memory, one per locus of the slice from offset
// first_offset (a multiple of 16) on, row_bytes each; 8 readable bytes follow the last row.
struct BedRowGroup {
  const unsigned char* bytes;
  int64_t row_bytes;
  int64_t first_offset;
  int64_t rows;
};
// Writes the words of the group's loci (slice of n loci) of individuals 32 chunk_first + 1 ..
// min(32 chunk_last + 32, numindiv) into `words` (0:NW, 1:numindiv). No records; any thread.
void decode_bed_rows(const BedRowGroup& group, int64_t n, Array2<int32_t>& words,
                     int64_t chunk_first, int64_t chunk_last);
// Layout 5: the magic bytes of the file, and the line counts of the .fam and .bim files beside
// it when they exist, against numindiv and NumLoci; stops the program on a mismatch.
void check_bed_file(int fd);
// Sets numallele(mkl1:mkl2) to 2 (polymorphic) or 1 from the packed codes (layouts 3-5).
void scan_polymorphism();

// True when this process keeps the individuals' labels (rank 0, at most 100000 individuals).
bool keeps_labels();

// --- Allele recoding and compaction (all processes) ---------------------------------------------
// Layout 0 with general alleles: numallele from numallele3, the list locus128 of folded loci.
void fold_allele_counts();
// Layouts 1-5: names the SNP alleles "1" and "2"; layout 1 turns its states into counts.
void finish_snp_allele_counts();
// Copies numallele into numallele2, sets mkl3 and, with AllSNP 1, moves the polymorphic SNPs
// to the front of the slice (snploc) and lowers mkl2.
void compact_monomorphic_snps();
// Smallest, largest and summed numallele and the count of loci below 2 alleles, over every
// process; layout 0 also gathers locus128 and numallele3. Collectives: with more than one
// process, sum (2 64-bit integers), min, max; layout 0 a sum and, when a locus was folded, two sums of
// NumLoci integers.
std::array<int64_t, 4> gather_allele_statistics();

// --- SNP stream file (all processes; each its own file) ----------------------------------------
// Individuals per block of the stream file for words 0..NW.
int32_t snp_block_size(int64_t NW, int32_t numindiv);
// Writes IndivGtype2 to snpgfile (replacing any file of that name) and sets blksnp.
void write_snp_stream();

// --- Screen (process 0 prints; the pause is taken by every process) -----------------------------
void progress_item(int64_t n);
void print_data_summary();

}  // namespace reader

}  // namespace grelvantor
