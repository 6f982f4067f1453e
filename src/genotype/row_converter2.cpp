// Converter of layout 2: up to sixteen locus rows (one character per individual) packed at once
// into one word per individual, and each locus marked polymorphic (2) or monomorphic (1).
#include <algorithm>
#include <cassert>
#include <new>
#include <string>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/row_converters.h"
#include "genotype/packed.h"
#include "genotype/row_converters_internal.h"
#include "run/fatal.h"

namespace grelvantor {
namespace {

// Row buffer: the current locus row, numindiv characters, blank-padded when the row given is
// shorter (blanks are missing genotypes). Lives from the first group to deallocatech.
std::string c;

// Work arrays of MoveState: mdx(k) the word being assembled for individual k, ndx(k) the
// character code of individual k in the current row. The run-wide set-up takes them over, so
// they are allocated here only when missing (or too short) and never released here.
void allocate_work_arrays(int32_t numindiv) {
  try {
    if (moves.mdx.size() < numindiv) moves.mdx.resize(1, numindiv);
    if (moves.ndx.size() < numindiv) moves.ndx.resize(1, numindiv);
    if (c.size() != static_cast<size_t>(numindiv)) c.assign(static_cast<size_t>(numindiv), ' ');
  } catch (const std::bad_alloc&) {
    stoponerror("Too many individuals! Out of memory.", "ConvertGtype2");
  }
}

// Polymorphic when the row shows a heterozygote or both homozygotes; the scan stops as soon as
// that is known.
bool row_is_polymorphic(std::string_view row) {
  bool seen_hom1 = false;
  bool seen_hom2 = false;
  for (const char ch : row) {
    if (ch == '1') return true;
    if (ch == '2') seen_hom1 = true;
    if (ch == '0') seen_hom2 = true;
    if (seen_hom1 && seen_hom2) return true;
  }
  return false;
}

}  // namespace

// Reads options (numindiv) and layout (mkl1). Writes word (first - mkl1) / 16 of IndivGtype2
// for every individual (whole word replaced: slots above last are 0), numallele(first..last),
// and the work arrays mdx, ndx of MoveState. Called by ReadData on every process, serially, for
// the groups of its slice in order; no collectives.
void ConvertGtype2(std::string_view rows, int32_t first, int32_t last) {
  const int32_t n = options.numindiv;
  assert(packed::slot_of(first, layout.mkl1) == 0);
  assert(first <= last && last <= std::min(first + packed::kLociPerWord - 1, layout.mkl2));
  allocate_work_arrays(n);

  int32_t* word = moves.mdx.data();
  int32_t* codes = moves.ndx.data();
  std::fill(word, word + n, 0);

  for (int32_t j = first; j <= last; ++j) {
    const int32_t slot = packed::slot_of(j, first);
    const size_t start = static_cast<size_t>(j - first) * static_cast<size_t>(n);
    const std::string_view given = start < rows.size() ? rows.substr(start, static_cast<size_t>(n))
                                                       : std::string_view{};
    std::copy(given.begin(), given.end(), c.begin());
    std::fill(c.begin() + static_cast<std::ptrdiff_t>(given.size()), c.end(), ' ');

    for (int32_t k = 0; k < n; ++k) {
      const char ch = c[static_cast<size_t>(k)];
      codes[k] = static_cast<unsigned char>(ch);
      word[k] = packed::with_code(word[k], slot, digit_code(ch));
    }
    genotypes.numallele(j) = row_is_polymorphic(c) ? 2 : 1;
  }

  const int64_t w = packed::word_of(first, layout.mkl1);
  for (int32_t k = 1; k <= n; ++k) genotypes.IndivGtype2(w, k) = word[k - 1];
}

// Releases the row buffer after the last group of a layout-2 file (mdx and ndx stay for the
// run-wide set-up). Called by ReadData on every process; no collectives.
void deallocatech() {
  c.clear();
  c.shrink_to_fit();
}

}  // namespace grelvantor
