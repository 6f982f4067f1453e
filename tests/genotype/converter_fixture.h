// Set-up shared by the tests of the row converters and the population steps: resets the records
// they touch and allocates the genotype store as the reader does before the first row.
#pragma once

#include <cstdint>
#include <string>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "genotype/packed.h"
#include "genotype/population.h"
#include "genotype/row_converters.h"
#include "genotype/row_converters_internal.h"

namespace grelvantor::testing {

struct Slice {
  int32_t numindiv = 4;
  int32_t NumLoci = 3;
  int32_t mkl1 = 1;
  int32_t mkl2 = 3;
};

inline void reset_converter_records() {
  options = RunOptions{};
  layout = ParallelLayout{};
  genotypes = GenotypeStore{};
  sample = SampleInfo{};
  moves = MoveState{};
  reset_convertgtype1_state();
  deallocatech();
  options.missing = "-9";
}

inline int32_t last_word(const Slice& s) {
  return static_cast<int32_t>(packed::word_of(s.mkl2, s.mkl1));
}

// True when the slots from..15 of word w of individual i all hold code.
inline bool slots_hold(int32_t i, int64_t w, int32_t from, int32_t code) {
  for (int32_t t = from; t < packed::kLociPerWord; ++t) {
    if (packed::code_at(genotypes.IndivGtype2(w, i), t) != code) return false;
  }
  return true;
}

// Options and slice; the store as the reader leaves it before the first row of layout form.
inline void prepare_store(const Slice& s, int32_t form, int32_t all_snp) {
  reset_converter_records();
  options.numindiv = s.numindiv;
  options.NumLoci = s.NumLoci;
  options.cnumindiv = std::to_string(s.numindiv);
  options.DataForm = form;
  options.AllSNP = all_snp;
  layout.mkl1 = s.mkl1;
  layout.mkl2 = s.mkl2;
  layout.mkl3 = s.mkl2;
  layout.numthdmk = s.mkl2 - s.mkl1 + 1;
  genotypes.numallele.resize(s.mkl1, s.mkl2, 0);
  if (all_snp == 1) {
    const int32_t preset = form == 0 ? static_cast<int32_t>(0xAAAAAAAAu) : 0;
    genotypes.IndivGtype2.resize(0, last_word(s), 1, s.numindiv, preset);
    if (form == 0) {
      genotypes.rawsnpid.resize(2 * s.mkl1 - 1, 2 * s.mkl2, AlleleName{' ', ' ', ' '});
    }
  } else {
    genotypes.indivgtype.resize(1, 2, s.mkl1, s.mkl2, 1, s.numindiv, -1);
    genotypes.rawalleleid.assign(static_cast<size_t>(s.mkl2 - s.mkl1 + 1), {});
    for (auto& names : genotypes.rawalleleid) names.reserve(2);
    genotypes.numallele3.resize(s.mkl1, s.mkl2, 0);
  }
}

// The 2-bit code of individual i at locus l.
inline int32_t packed_code(int32_t i, int32_t l) {
  return packed::code_at(genotypes.IndivGtype2(packed::word_of(l, layout.mkl1), i),
                         packed::slot_of(l, layout.mkl1));
}

inline std::string name_str(const AlleleName& name) { return std::string(name.begin(), name.end()); }

}  // namespace grelvantor::testing
