// The K-means features: the rows of the relatedness matrix read from the binary relatedness file
// into this process's slice, and the jitter that keeps two points from sharing one row.
//
// The file holds the upper triangle with its diagonal, row by row: row f holds the pairs
// (f, f) .. (f, N). Feature j of point i is the pair (min(i, j), max(i, j)), so file row f fills
// column f from feature f on, and the features below f come from the rows before it.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <span>
#include <vector>

#include "common/parallel.h"
#include "common/run_context.h"
#include "common/screen.h"
#include "kmeans/kmeans_internal.h"
#include "run/text.h"

namespace grelvantor {
namespace {

// Side of the square tiles of the mirroring: a tile of each triangle stays in cache together.
constexpr int64_t kMirrorTile = 512;

// Values that the jitter may move by one without leaving the 16-bit range of scaled relatedness.
constexpr int16_t kJitterLow = -32765;
constexpr int16_t kJitterHigh = 32765;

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

// a(k, h) = a(h, k) for every h > k of the whole N x N square (one process), tile pair by tile
// pair on the runtime's default team. Distinct tile pairs write distinct entries.
void mirror_features(int16_t* a, int64_t N) {
  const int64_t tiles = (N + kMirrorTile - 1) / kMirrorTile;
  const int64_t pairs = tiles * tiles;
#pragma omp parallel for schedule(static)
  for (int64_t p = 0; p < pairs; ++p) {
    const int64_t kt = p % tiles;  // tile of features k (rows of a)
    const int64_t ht = p / tiles;  // tile of points h (columns of a)
    if (ht < kt) continue;         // no h > k in this pair
    const int64_t k1 = kt * kMirrorTile, k2 = std::min(k1 + kMirrorTile, N);
    const int64_t h1 = ht * kMirrorTile, h2 = std::min(h1 + kMirrorTile, N);
    for (int64_t h = h1; h < h2; ++h) {
      for (int64_t k = k1; k < std::min(k2, h); ++k) a[k + N * h] = a[h + N * k];
    }
  }
}

// A 32-bit hash of one feature value at one feature. Row hashes are sums of these, so the sum of
// the processes' slice hashes is the whole row's hash whatever the split.
int64_t feature_hash(int64_t j, int16_t v) {
  uint64_t x = (static_cast<uint64_t>(j) << 16) | static_cast<uint16_t>(v);
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<int64_t>(x >> 32);
}

int64_t slice_hash(int32_t i) {
  const int16_t* col = kmnsvar.a.column(i);
  const int64_t n = kmnsvar.slice_size();
  int64_t h = 0;
  for (int64_t k = 0; k < n; ++k) h += feature_hash(kmnsvar.ja[1] + k, col[k]);
  return h;
}

bool several_processes() { return layout.numthreads > 1; }

// Whether the whole rows of points i and j are equal (every process agrees).
bool rows_equal(int32_t i, int32_t j) {
  const int64_t n = kmnsvar.slice_size();
  const int16_t* ci = kmnsvar.a.column(i);
  const int16_t* cj = kmnsvar.a.column(j);
  int32_t equal = std::equal(ci, ci + n, cj) ? 1 : 0;
  if (several_processes()) equal = par_min(equal);
  return equal == 1;
}

// Moves every movable value of point i's row by one, one draw per value in feature order. Every
// process draws for the whole row and applies the draws that fall on its slice.
void jitter_row(int32_t i, int32_t& state) {
  int16_t* col = kmnsvar.a.column(i);
  const int64_t n = kmnsvar.slice_size();
  auto movable = [](int16_t v) { return v >= kJitterLow && v <= kJitterHigh; };
  const int64_t own = std::count_if(col, col + n, movable);
  int64_t before = 0, total = own;
  if (several_processes()) {
    std::vector<int64_t> counts(static_cast<size_t>(layout.numthreads), 0);
    counts[static_cast<size_t>(layout.threadid)] = own;
    par_allreduce_sum(std::span<int64_t>(counts));
    total = 0;
    for (int p = 0; p < layout.numthreads; ++p) {
      if (p < layout.threadid) before += counts[static_cast<size_t>(p)];
      total += counts[static_cast<size_t>(p)];
    }
  }
  for (int64_t d = 0; d < before; ++d) ran0(state);
  for (int64_t k = 0; k < n; ++k) {
    if (!movable(col[k])) continue;
    const float u = ran0(state);
    col[k] = static_cast<int16_t>(static_cast<double>(u) < 0.5 ? col[k] - 1 : col[k] + 1);
  }
  for (int64_t d = before + own; d < total; ++d) ran0(state);
}

}  // namespace

std::array<int32_t, 3> feature_slice(int32_t N, int32_t P, int32_t rank) {
  const int64_t chunk = (static_cast<int64_t>(N) + P - 1) / P;
  const int64_t first = chunk * rank + 1;
  const int64_t last = std::min<int64_t>(chunk * (rank + 1), N);
  return {0, static_cast<int32_t>(first), static_cast<int32_t>(std::max(last, first - 1))};
}

bool read_features(std::FILE* file, int32_t N, std::vector<int16_t>& row) {
  const int32_t j1 = kmnsvar.ja[1], j2 = kmnsvar.ja[2];
  Array2<int16_t>& a = kmnsvar.a;
  const bool one_process = !several_processes();
  for (int32_t f = 1; f <= N; ++f) {
    if (f % 1000 == 0) {
      std::string line = "\r  Reading line = ";
      screen_write(line += itod(f));
    }
    const int64_t count = static_cast<int64_t>(N) - f + 1;
    if (one_process) {
      if (!read_values(file, a.column(f) + (f - 1), count)) return false;
      continue;
    }
    if (!read_values(file, row.data() + (f - 1), count)) return false;
    for (int32_t j = std::max(j1, f); j <= j2; ++j) a(j, f) = row[static_cast<size_t>(j - 1)];
    if (f >= j1 && f <= j2) {
      for (int32_t j = f; j <= N; ++j) a(f, j) = row[static_cast<size_t>(j - 1)];
    }
  }
  if (one_process) mirror_features(a.data(), N);
  if (N >= 1000) screen_line("\r  Finished reading relatedness file");
  return true;
}

void jitter_duplicates(int32_t N, int32_t& state) {
  std::vector<int64_t> hash(static_cast<size_t>(N));
  for (int32_t i = 1; i <= N; ++i) hash[static_cast<size_t>(i - 1)] = slice_hash(i);
  if (several_processes()) par_allreduce_sum(std::span<int64_t>(hash));
  for (int32_t i = 2; i <= N; ++i) {
    for (int32_t j = 1; j < i; ++j) {
      if (hash[static_cast<size_t>(j - 1)] != hash[static_cast<size_t>(i - 1)]) continue;
      if (!rows_equal(i, j)) continue;
      jitter_row(i, state);
      int64_t h = slice_hash(i);
      if (several_processes()) h = par_sum(h);
      hash[static_cast<size_t>(i - 1)] = h;
    }
  }
}

}  // namespace grelvantor
