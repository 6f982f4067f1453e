// Decision of an undecided allele-frequency prior: the equal prior (1) when the largest pairwise
// relatedness values say the sample holds many close relatives (their mean above 0.25), or when
// the inbreeding summary looks like multi-allelic data of outbred individuals; else the unequal
// prior (2). The relatedness file is read row by row, keeping only the ratios above 0.0099.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/output_file.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "run/fatal.h"
#include "run/setup.h"
#include "run/text.h"

namespace grelvantor {
namespace {

constexpr const char* kRoutine = "SetFrePrior";

// Values at or below this (relatedness about 0.0099 x 32767) never enter the mean.
constexpr int16_t kKeepAbove = 325;

// Places the k smallest of v[1..n] (1-based, v[0] unused) in positions 1..k, in the order the
// partition steps leave them: the summation order of the mean depends on it.
void select_smallest(std::vector<float>& v, int64_t n, int64_t k) {
  int64_t l = 1, r = n;
  while (r > l + 1) {
    const int64_t mid = (l + r) / 2;
    std::swap(v[static_cast<size_t>(mid)], v[static_cast<size_t>(l + 1)]);
    if (v[static_cast<size_t>(l)] > v[static_cast<size_t>(r)]) std::swap(v[static_cast<size_t>(l)], v[static_cast<size_t>(r)]);
    if (v[static_cast<size_t>(l + 1)] > v[static_cast<size_t>(r)]) std::swap(v[static_cast<size_t>(l + 1)], v[static_cast<size_t>(r)]);
    if (v[static_cast<size_t>(l)] > v[static_cast<size_t>(l + 1)]) std::swap(v[static_cast<size_t>(l)], v[static_cast<size_t>(l + 1)]);
    const float a = v[static_cast<size_t>(l + 1)];
    int64_t i = l + 1, j = r;
    for (;;) {
      do ++i; while (v[static_cast<size_t>(i)] < a);
      do --j; while (v[static_cast<size_t>(j)] > a);
      if (j < i) break;
      std::swap(v[static_cast<size_t>(i)], v[static_cast<size_t>(j)]);
    }
    v[static_cast<size_t>(l + 1)] = v[static_cast<size_t>(j)];
    v[static_cast<size_t>(j)] = a;
    if (j >= k) r = j - 1;
    if (j <= k) l = i;
  }
  if (r == l + 1 && v[static_cast<size_t>(r)] < v[static_cast<size_t>(l)])
    std::swap(v[static_cast<size_t>(l)], v[static_cast<size_t>(r)]);
}

int16_t from_little_endian(const unsigned char* bytes) {
  const auto u = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return std::bit_cast<int16_t>(u);
}

}  // namespace

// Reads FrePrior, numindiv, cnumindiv, rfile1, maxnumallele and the inbreeding summary; writes
// FrePrior. Called on every process (each reads the whole file itself); no collectives; only
// process 0 prints.
void SetFrePrior() {
  if (options.FrePrior >= 1) return;
  const int64_t n_ind = options.numindiv;
  const double pairs = static_cast<double>(n_ind) * 0.5 * static_cast<double>(n_ind - 1);
  if (pairs >= 2147483647.0) {
    screen_line("");
    screen_line("  With " + options.cnumindiv + " individuals, the pairwise relatedness matrix " +
                " is too large to be used in determining " + "frequency prior." + "\n" +
                "  The default" + " prior (unequal frequency) will be used.");
    options.FrePrior = 2;
    return;
  }
  const auto npairs = static_cast<int32_t>(std::llround(pairs));
  screen_line("");
  screen_line("  Determining frequency prior from relatedness distribution: " + itod(npairs) +
              " pairs of individuals.");

  // The kept list grows with the values actually kept (at most one per pair), so memory follows
  // what the file holds above the threshold rather than the number of pairs.
  std::vector<float> kept;
  std::vector<unsigned char> row;
  try {
    kept.reserve(static_cast<size_t>(std::min<int64_t>(npairs, 1 << 20)) + 1);
    kept.push_back(0.0f);  // position 0 unused: the selection counts from 1
    row.resize(static_cast<size_t>(2 * n_ind));
  } catch (const std::bad_alloc&) {
    stoponerror("Insufficient memory for paiwise relatedness matrix!", kRoutine);
  }

  // Only a regular file is read: a FIFO or device under the name would block or never end.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(open_regular_file(options.rfile1),
                                                             &std::fclose);
  if (!file) stoponerror("Error openning relatedness file: " + options.rfile1, kRoutine);
  screen_line("  Reading " + itod(npairs) + " relatedness values...");

  for (int64_t i = 1; i <= n_ind; ++i) {
    if (i % 1000 == 0) screen_write("\r  Reading line = " + itod(static_cast<int32_t>(i)));
    const int64_t count = n_ind - i + 1;
    if (std::fread(row.data(), 1, static_cast<size_t>(2 * count), file.get()) !=
        static_cast<size_t>(2 * count))
      stoponerror("Error reading relatedness matrix", kRoutine);
    const int16_t d = from_little_endian(row.data());
    if (d <= 0)
      stoponerror("Error reading relatedness matrix: diagonal value " + itod(d) + " in row " +
                      itod(static_cast<int32_t>(i)) + " of " + options.rfile1 +
                      " (expected a positive value)",
                  kRoutine);
    const float c = -1.0f / static_cast<float>(d);
    for (int64_t j = 1; j < count; ++j) {
      const int16_t value = from_little_endian(row.data() + 2 * j);
      if (value <= kKeepAbove) continue;
      try {
        kept.push_back(static_cast<float>(value) * c);
      } catch (const std::bad_alloc&) {
        stoponerror("Insufficient memory for paiwise relatedness matrix!", kRoutine);
      }
    }
  }
  if (n_ind >= 1000) screen_line("\r  Done for lines 1 ~ " + options.cnumindiv);
  screen_line("  Ordering pairwise relatedness values...");

  const int64_t n = static_cast<int64_t>(kept.size()) - 1;
  const int64_t m = std::llround(std::sqrt(1.0 + 0.5 * static_cast<double>(n_ind) * static_cast<double>(n_ind - 1)));
  float mean = 0.0f;
  if (n > 0) {
    const int64_t used = m < n ? m : n;
    if (m < n) select_smallest(kept, n, m);
    float sum = 0.0f;
    for (int64_t k = 1; k <= used; ++k) sum += kept[static_cast<size_t>(k)];
    mean = (-1.0f / static_cast<float>(used)) * sum;
  }

  const float negative_share = static_cast<float>(inbreeding.numnegf) / static_cast<float>(n_ind);
  const bool outbred_multiallelic = inbreeding.meaninb < 0.005f && negative_share > 0.2f &&
                                    inbreeding.highinb < 0.01f && genotypes.maxnumallele > 2;
  options.FrePrior = (mean > 0.25f || outbred_multiallelic) ? 1 : 2;
}

}  // namespace grelvantor
