// Converter of layout 1: the digit row of one individual (one character per locus, the number
// of copies of allele 1) packed into the individual's words, sixteen loci per word, while the
// per-locus states in numallele record which genotypes each locus has shown so far.
//
// Locus states during the reading: 0 nothing seen, -1 only "2" (two copies of allele 1) seen,
// -2 only "0" seen, 2 polymorphic. Once every local locus is polymorphic the states cannot
// change any more and rows are packed without looking at them.
#include <algorithm>
#include <cassert>

#include "common/genotype_store.h"
#include "common/run_context.h"
#include "genotype/row_converters.h"
#include "genotype/packed.h"
#include "genotype/row_converters_internal.h"

namespace grelvantor {
namespace {

// Saved from one call to the next for the whole reading of one file.
struct Layout1State {
  bool started = false;   // the first row has been seen
  int32_t offset = 0;     // mkl1 - 1 at the first row
  int32_t nloci = 0;      // NL2(1): local loci at the first row
  int32_t npoly = 0;      // NL2(2): local loci already known to be polymorphic
};
Layout1State saved;

// The character of locus offset k (0-based) of the row; a row that ends early reads as blanks,
// which are missing genotypes.
char char_at(std::string_view row, int32_t k) {
  return static_cast<size_t>(k) < row.size() ? row[static_cast<size_t>(k)] : ' ';
}

}  // namespace

void reset_convertgtype1_state() { saved = Layout1State{}; }

// Reads layout (mkl1, mkl2 at the first call). Writes words(0..NW) of one individual and the
// states numallele(mkl1..mkl2). Called by ReadData on every process, serially, individual 1
// first; no collectives.
void convertgtype1(std::string_view row, int32_t NW, std::span<int32_t> words) {
  // Rows come individual 1 first, so the row of individual 1 starts a file: the saved state is
  // built afresh then, and a second file read by the same program (as the tests do) does not
  // inherit the counts of the first.
  const bool first_individual =
      genotypes.IndivGtype2.allocated() && words.data() == genotypes.IndivGtype2.column(1);
  if (!saved.started || first_individual) {
    saved.started = true;
    saved.offset = layout.mkl1 - 1;
    saved.nloci = layout.mkl2 - layout.mkl1 + 1;
    saved.npoly = 0;
  }
  assert(NW >= 0 && words.size() >= static_cast<size_t>(NW) + 1);
  assert(saved.nloci < 1 || NW >= packed::word_of(saved.nloci, 1));
  std::fill(words.begin(), words.begin() + NW + 1, 0);

  if (saved.npoly == saved.nloci) {
    for (int32_t k = 0; k < saved.nloci; ++k) {
      int32_t& word = words[static_cast<size_t>(packed::word_of(k, 0))];
      word = packed::with_code(word, packed::slot_of(k, 0), digit_code(char_at(row, k)));
    }
    return;
  }

  for (int32_t k = 0; k < saved.nloci; ++k) {
    const char c = char_at(row, k);
    const int32_t code = digit_code(c);
    if (code == packed::kMissing) continue;
    int32_t& word = words[static_cast<size_t>(packed::word_of(k, 0))];
    word = packed::with_code(word, packed::slot_of(k, 0), code);

    int8_t& state = genotypes.numallele(saved.offset + 1 + k);
    if (state == 2) continue;
    // A homozygote "0" shows state -2 and "2" state -1; a heterozygote, or the other
    // homozygote, makes the locus polymorphic.
    const int8_t homozygote = code == packed::kHom2 ? -2 : -1;
    if (code != packed::kHet && state == 0) {
      state = homozygote;
    } else if (code == packed::kHet || state != homozygote) {
      state = 2;
      ++saved.npoly;
    }
  }
}

}  // namespace grelvantor
