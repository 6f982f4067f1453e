// Unpacking of one individual's SNP codes into a byte per locus, with a one-individual cache.
#include <algorithm>
#include <array>
#include <cstring>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "genotype/genotype.h"
#include "genotype/packed.h"

namespace grelvantor {
namespace {

// The four codes held in one byte value, slot 0 first.
constexpr std::array<std::array<int8_t, 4>, 256> make_byte_table() {
  std::array<std::array<int8_t, 4>, 256> table{};
  for (int v = 0; v < 256; ++v)
    for (int s = 0; s < 4; ++s) table[v][s] = static_cast<int8_t>((v >> (2 * s)) & 3);
  return table;
}
constexpr auto kByteCodes = make_byte_table();

// Saved state: the individual held in moveindgtype (negative = none), and the slice for which the
// number of full words was worked out. The full-word count is recomputed whenever the slice or
// the packed array changes, so a stale count can never unpack past mkl2.
struct UnpackState {
  int32_t iold = -1;
  int32_t last_full_word = -1;  // L1: last word whose sixteen slots all lie in mkl1..mkl2
  int32_t for_mkl1 = 0, for_mkl2 = -1;
  int64_t for_nw = -2;
};
UnpackState state;

void unpack_full_words(const int32_t* words, int8_t* out, int64_t first, int64_t last) {
  for (int64_t w = first; w <= last; ++w) {
    const auto word = static_cast<uint32_t>(words[w]);
    for (int k = 0; k < 4; ++k)
      std::memcpy(out + 16 * w + 4 * k, kByteCodes[(word >> (8 * k)) & 255u].data(), 4);
  }
}

}  // namespace

// Reads genotypes.IndivGtype2, layout.mkl1/mkl2/ompthd; writes moves.moveindgtype and the saved
// state. Called from serial code on any process; no collectives. i < 0 resets the cache.
void retrivesnp(int32_t i) {
  if (i == state.iold) return;
  state.iold = i;
  if (i < 0) return;

  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  const int64_t nw = genotypes.IndivGtype2.hi1();
  if (state.for_mkl1 != mkl1 || state.for_mkl2 != mkl2 || state.for_nw != nw) {
    const int64_t full = std::min<int64_t>((mkl2 - mkl1 + 1) / packed::kLociPerWord, nw + 1);
    state.last_full_word = static_cast<int32_t>(full - 1);
    state.for_mkl1 = mkl1;
    state.for_mkl2 = mkl2;
    state.for_nw = nw;
  }
  if (mkl2 < mkl1) return;

  const int32_t* words = genotypes.IndivGtype2.column(i);
  int8_t* out = moves.moveindgtype.data();
  const int64_t l1 = state.last_full_word;
  if (layout.ompthd >= 2 && l1 >= 0) {
    par_team_run(layout.ompthd, [&](int t, int team) {
      const IndexBlock b = thread_block(0, l1, t, team);
      unpack_full_words(words, out, b.first, b.last);
    });
  } else {
    unpack_full_words(words, out, 0, l1);
  }
  const int64_t partial = l1 + 1;
  if (partial <= nw) {
    const int32_t word = words[partial];
    for (int64_t o = partial * packed::kLociPerWord; o <= mkl2 - mkl1; ++o)
      out[o] = static_cast<int8_t>(packed::code_at(word, packed::slot_of(mkl1 + o, mkl1)));
  }
}

}  // namespace grelvantor
