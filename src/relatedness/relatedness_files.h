// The relatedness files: the binary <OutFile>.Relatedness1 and the text <OutFile>.Relatedness
// written row by row, the reuse test of an existing binary file, and its side file
// <OutFile>.Relatedness1.info, which records what the matrix was computed from:
//   individuals <N>
//   loci <NumLoci>
//   estimator <DOLV | LynchRitland>
//   genotypes <32 hexadecimal digits>
// An existing binary file is reused only when it holds exactly the N(N+1)/2 values of this
// sample and, when the side file exists, the side file reads exactly as this run would write
// it. The genotype check value is the genotype store's check_value_unordered
// (set_genotype_check_values), which does not depend on how the loci are split over processes;
// relatedness does not depend on the order of the loci, so neither does this value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/output_file.h"

namespace grelvantor {

// Estimator labels: on the screen and in the text file's header.
const char* relatedness_screen_label(int32_t method);
const char* relatedness_file_label(int32_t method);

// The side file's text for this run. Reads options (numindiv, NumLoci, Mthd_R) and the genotype
// store's check value. Any process; no collectives.
std::string relatedness_info_text();

// The reuse test: process 0 looks at the files and decides, every process learns the decision
// (a broadcast); with qfindmthd >= 1 a file that passes is loaded by every process through
// ReadRelatedness in check mode and kept only when every process loaded it (a max-reduce).
// Prints the test's screen lines (process 0). True when the file is reused.
bool reuse_relatedness_file(const std::string& info_text);

// Writes both files row by row on process 0; the files appear under their names only when
// finish() has written every byte. A file that cannot be created or written stops the program.
// finish() puts the text file in place first, then the side file, and the binary file, the one
// the reuse test looks at, last: a program stopped at any moment in between leaves no binary file
// (remove_stale_relatedness_files took the old one away), so the next start computes the whole set
// again instead of reusing a matrix whose companions are missing.
class RelatednessWriter {
 public:
  RelatednessWriter(int32_t N, int32_t method);
  // The values of the pairs (i, i), (i, i + 1), .., (i, N).
  void row(int32_t i, std::span<const int16_t> values);
  void finish(const std::string& info_text);
  const std::string& text_name() const { return text_.path(); }

 private:
  OutputFile binary_;
  OutputFile text_;
  std::vector<std::string> texts_;  // [v + 32767]: decimal text of v
  std::string bytes_, line_;
};

// Before a computation (process 0): removes the binary file and the side file of an earlier
// matrix that failed the reuse test, so that a side file never describes a matrix other than the
// one beside it, even when the program is stopped before the new binary file is in place; a
// failure stops the program, and so does a folder under either name, which is never removed.
void remove_stale_relatedness_files();

}  // namespace grelvantor
