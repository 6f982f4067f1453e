// Loading the binary relatedness file into the relatedness matrix, and freeing it.
//
// The file holds the upper triangle with its diagonal, row by row. In memory each process keeps
// the rows JA(1)..JA(2) of the full symmetric matrix with a zero diagonal: file row i becomes
// column i of the held rows (and, with split rows, row i itself when this process holds it), and
// with the whole matrix the lower triangle is then mirrored into the upper one.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/output_file.h"
#include "common/relatedness_matrix.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "relatedness/relatedness.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {
namespace {

constexpr int32_t kDefaultSplitThreshold = 20000;
int32_t g_split_threshold = kDefaultSplitThreshold;

// Side of the square tiles of the mirroring: a tile of each triangle stays in cache together.
constexpr int64_t kMirrorTile = 600;

constexpr const char* kRoutine = "ReadRelatedness";
constexpr const char* kReadError = "Error reading relatedness matrix";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads count little-endian 16-bit values into out; false when the file ends first.
bool read_values(std::FILE* f, int16_t* out, int64_t count) {
  const auto n = static_cast<size_t>(count);
  if (std::fread(out, sizeof(int16_t), n, f) != n) return false;
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t k = 0; k < n; ++k) {
      const auto u = static_cast<uint16_t>(out[k]);
      out[k] = static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
    }
  }
  return true;
}

// Copies the lower triangle of the whole matrix (N x N, column-major, rows r > column c) into the
// upper one, tile pair by tile pair on the runtime's default team. Distinct tile pairs write
// distinct entries of the upper triangle and read only the lower one.
void mirror_lower_to_upper(int16_t* m, int64_t N) {
  const int64_t tiles = (N + kMirrorTile - 1) / kMirrorTile;
  const int64_t pairs = tiles * tiles;
#pragma omp parallel for schedule(static)
  for (int64_t p = 0; p < pairs; ++p) {
    const int64_t ct = p % tiles;  // tile of columns c
    const int64_t rt = p / tiles;  // tile of rows r
    if (rt < ct) continue;         // no r > c in this pair
    const int64_t c1 = ct * kMirrorTile, c2 = std::min(c1 + kMirrorTile, N);
    const int64_t r1 = rt * kMirrorTile, r2 = std::min(r1 + kMirrorTile, N);
    for (int64_t c = c1; c < c2; ++c) {
      for (int64_t r = std::max(r1, c + 1); r < r2; ++r) m[c + N * r] = m[r + N * c];
    }
  }
}

// Ends a failed load: in check mode the caller learns it from the status and no partial matrix
// is left behind; otherwise the program stops with the reason.
void fail_load(int32_t mode, const std::string& detail) {
  release_relatedness();
  if (mode != 0) stoponerror(std::string(kReadError) + "\n" + detail, kRoutine);
}

}  // namespace

RelatednessRows relatedness_rows(int32_t N, int32_t processes, int32_t rank, int32_t split_above) {
  if (processes < 2 || N <= split_above) return {1, N};
  const int64_t w = (static_cast<int64_t>(N) + processes - 1) / processes;
  const int64_t first = static_cast<int64_t>(rank) * w + 1;
  if (first > N) return {1, 0};
  const int64_t last = std::min<int64_t>(first + w - 1, N);
  return {static_cast<int32_t>(first), static_cast<int32_t>(last)};
}

void set_relatedness_split_threshold(int32_t individuals) {
  g_split_threshold = individuals < 1 ? kDefaultSplitThreshold : individuals;
}
int32_t relatedness_split_threshold() { return g_split_threshold; }

bool relatedness_loaded() { return relatedness.loaded; }

void release_relatedness() {
  relatedness.related.clear();
  relatedness.JA = {0, 1, 0};
  relatedness.minmaxr = {};
  relatedness.loaded = false;
}

// Reads options (numindiv, cnumindiv, rfile1) and layout (threadid, numthreads); replaces the
// record relatedness. Every process calls it for itself; no collective calls.
void ReadRelatedness(int32_t mode, int32_t& status) {
  status = 1;
  const int32_t N = options.numindiv;
  const RelatednessRows rows =
      relatedness_rows(N, layout.numthreads, layout.threadid, g_split_threshold);
  const bool whole = rows.first == 1 && rows.last == N;

  // Storage: the held rows of every column, and one file row.
  release_relatedness();
  std::vector<int16_t> row;  // row(1:N) at row[0..N-1]
  try {
    relatedness.related.resize(rows.first, rows.last, 1, N);
    row.assign(static_cast<size_t>(std::max(N, 1)), 0);
  } catch (const std::exception&) {  // bad_alloc, or a size beyond what a vector can hold
    release_relatedness();
    stoponerror(
        "Too many individuals for pairwise relatedness matrix. Out of memory!\n"
        "Please use the assignment probability method and disable K-Means method.",
        kRoutine);
  }
  relatedness.JA = {0, rows.first, rows.last};

  screen_line("  Reading & normalising relatedness matrix (" + options.cnumindiv + "*" +
              options.cnumindiv + ")...");

  // The file must hold exactly the N(N+1)/2 values of this sample: a shorter one cannot fill the
  // matrix, and a longer one belongs to another sample, whose values would pair the wrong
  // individuals.
  const std::string& name = options.rfile1;
  File file(open_regular_file(name));  // a FIFO or device under the name is refused, not waited on
  if (!file) {
    fail_load(mode, "Cannot open file " + name);
    return;
  }
  const int64_t expected_bytes = static_cast<int64_t>(N) * (static_cast<int64_t>(N) + 1);
  std::error_code ec;
  const auto size = std::filesystem::file_size(name, ec);
  if (ec || N < 1 || static_cast<int64_t>(size) != expected_bytes) {
    file.reset();
    fail_load(mode, "File " + name + " holds " + (ec ? std::string("an unknown number of") :
                                                        std::to_string(size)) +
                        " bytes; " + itod(N) + " individuals need " +
                        std::to_string(expected_bytes) + " bytes.");
    return;
  }

  int32_t lowest = 2147483647;
  int32_t highest = -2147483647;
  Array2<int16_t>& related = relatedness.related;
  for (int32_t i = 1; i <= N; ++i) {
    if (i % 1000 == 0) screen_write("\r  Reading line = " + itod(i));
    int16_t* values = row.data() + (i - 1);  // row(i..N)
    const int64_t count = static_cast<int64_t>(N) - i + 1;
    if (!read_values(file.get(), values, count)) {
      file.reset();
      fail_load(mode, "File " + name + " ends in row " + itod(i) + ".");
      return;
    }
    for (int64_t k = 0; k < count; ++k) {
      lowest = std::min<int32_t>(lowest, values[k]);
      highest = std::max<int32_t>(highest, values[k]);
    }
    if (whole) {
      std::copy(values, values + count, related.column(i) + (i - 1));
    } else {
      // Column i of the held rows j >= i, then the rest of row i when it is held here.
      const int32_t j1 = std::max(rows.first, i);
      for (int32_t j = j1; j <= rows.last; ++j) related(j, i) = row[static_cast<size_t>(j - 1)];
      if (i >= rows.first && i <= rows.last) {
        for (int32_t j = i + 1; j <= N; ++j) related(i, j) = row[static_cast<size_t>(j - 1)];
      }
    }
  }
  file.reset();

  if (whole) mirror_lower_to_upper(related.data(), N);
  if (N > 999) screen_line("\r  Finished reading relatedness file");

  for (int32_t i = rows.first; i <= rows.last; ++i) related(i, i) = 0;
  relatedness.minmaxr = {0.0, static_cast<double>(lowest), static_cast<double>(highest)};
  relatedness.loaded = true;
  status = 0;
}

}  // namespace grelvantor
