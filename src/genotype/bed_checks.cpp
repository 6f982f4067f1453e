// Checks of a PLINK .bed file before its rows are read: its magic bytes, its exact size for the
// numbers of individuals and loci of the parameter file and, when the .fam and .bim files that
// PLINK writes beside it are there, their numbers of records against those numbers. A wrong count
// would otherwise be read silently as other genotypes: rows of the wrong length shift every
// genotype after the first row, and a .bed row of N individuals has the same length in bytes for
// N - 3 .. N, which only the .fam tells apart.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/output_file.h"
#include "common/run_options.h"
#include "genotype/reader_internal.h"
#include "run/fatal.h"

namespace grelvantor::reader {

namespace {

// Records of a text file: its lines that hold any text. Empty lines and lines of blanks only (a
// last empty line, a blank line between blocks) are no records, as the readers of these files
// have them; a last line without a line end counts. -1 when the file cannot be read.
int64_t count_records(std::FILE* file) {
  int64_t records = 0;
  bool text_on_line = false;
  char buffer[1 << 16];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    for (size_t k = 0; k < got; ++k) {
      const char c = buffer[k];
      if (c == '\n') {
        if (text_on_line) ++records;
        text_on_line = false;
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') {
        text_on_line = true;
      }
    }
  }
  if (std::ferror(file)) return -1;
  return records + (text_on_line ? 1 : 0);
}

void check_sidecar(const std::string& name, int64_t expected, const char* what) {
  std::FILE* file = open_regular_file(name);
  if (file == nullptr) return;  // not there: nothing to compare with
  const int64_t records = count_records(file);
  std::fclose(file);
  if (records == expected) return;
  stoponerror("\nError in reading data file, " + options.dataname + ": " + name + " lists " +
                  std::to_string(records) + " " + what + ", but the parameter file declares " +
                  std::to_string(expected) + "!",
              "ReadData");
}

std::string bytes_text(int64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The file must hold the header and NumLoci rows of (numindiv - 1) / 4 + 1 bytes, nothing more:
// a shorter file misses rows, a longer one was written for other counts. The message says what
// the size would mean with either declared count kept.
void check_bed_size(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return;  // the reading that follows reports a file it cannot read
  const int64_t size = static_cast<int64_t>(st.st_size);
  const int64_t N = options.numindiv;
  const int64_t L = options.NumLoci;
  const int64_t row = (N - 1) / 4 + 1;
  const int64_t expected = 3 + L * row;
  if (size == expected) return;
  const int64_t body = size - 3;
  std::string message = "\nError in reading data file, " + options.dataname + ": it has " +
                        bytes_text(size) + ", but " + std::to_string(N) + " individuals (rows of " +
                        bytes_text(row) + ") and " + std::to_string(L) + " loci need 3 + " +
                        std::to_string(L) + " x " + std::to_string(row) + " = " +
                        bytes_text(expected) + ".";
  if (body > 0 && body % L == 0) {
    const int64_t other_row = body / L;
    message += " With " + std::to_string(L) + " loci its rows have " + bytes_text(other_row) +
               ": " + std::to_string(4 * other_row - 3) + " to " + std::to_string(4 * other_row) +
               " individuals.";
  } else {
    message += " Its size is no whole number of rows for " + std::to_string(L) + " loci.";
  }
  if (body > 0 && body % row == 0) {
    message += " With " + std::to_string(N) + " individuals it holds " +
               std::to_string(body / row) + " loci.";
  } else {
    message += " Its size is no whole number of rows of " + bytes_text(row) + " (" +
               std::to_string(N) + " individuals).";
  }
  stoponerror(message + " Check numindiv and NumLoci!", "ReadData");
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
  check_bed_size(fd);
  const std::string& name = options.dataname;
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".bed") != 0) return;
  const std::string prefix = name.substr(0, name.size() - 4);
  check_sidecar(prefix + ".fam", options.numindiv, "individuals");
  check_sidecar(prefix + ".bim", options.NumLoci, "loci");
}

}  // namespace grelvantor::reader
