// Checks of a PLINK .bed file before its rows are read: its magic bytes and, when the .fam and
// .bim files that PLINK writes beside it are there, their line counts against the numbers of
// individuals and loci of the parameter file. A .bed row of N individuals has the same length in
// bytes for N - 3 .. N, so a wrong count would otherwise be read silently as other genotypes.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/output_file.h"
#include "common/run_options.h"
#include "genotype/reader_internal.h"
#include "run/fatal.h"

namespace grelvantor::reader {

namespace {

// Lines of a text file (a last line without a line end counts); -1 when it cannot be read.
int64_t count_lines(std::FILE* file) {
  int64_t lines = 0;
  bool open_line = false;
  char buffer[1 << 16];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    for (size_t k = 0; k < got; ++k) {
      if (buffer[k] == '\n') {
        ++lines;
        open_line = false;
      } else {
        open_line = true;
      }
    }
  }
  if (std::ferror(file)) return -1;
  return lines + (open_line ? 1 : 0);
}

void check_sidecar(const std::string& name, int64_t expected, const char* what) {
  std::FILE* file = open_regular_file(name);
  if (file == nullptr) return;  // not there: nothing to compare with
  const int64_t lines = count_lines(file);
  std::fclose(file);
  if (lines == expected) return;
  stoponerror("\nError in reading data file, " + options.dataname + ": " + name + " lists " +
                  std::to_string(lines) + " " + what + ", but the parameter file declares " +
                  std::to_string(expected) + "!",
              "ReadData");
}

}  // namespace

void check_bed_file(int fd) {
  unsigned char magic[3] = {0, 0, 0};
  if (::pread(fd, magic, 3, 0) != 3 || magic[0] != 0x6C || magic[1] != 0x1B || magic[2] != 0x01) {
    stoponerror("\nError in reading data file, " + options.dataname +
                    ": it is not a SNP-major PLINK .bed file (its first three bytes are not "
                    "6C 1B 01)!",
                "ReadData");
  }
  const std::string& name = options.dataname;
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".bed") != 0) return;
  const std::string prefix = name.substr(0, name.size() - 4);
  check_sidecar(prefix + ".fam", options.numindiv, "individuals");
  check_sidecar(prefix + ".bim", options.NumLoci, "loci");
}

}  // namespace grelvantor::reader
