// Converter of layout 0: one text row per individual, holding the label, the optional population
// label, population flag and X/Y coordinates, then two allele names per locus. SNP data (AllSNP 1)
// go into the packed words; general data (AllSNP 0) into allele-index pairs, each allele
// numbered by its rank of first appearance at its locus (ranks above 127 folded).
#include <algorithm>
#include <cassert>
#include <string>

#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "genotype/row_converters.h"
#include "genotype/packed.h"
#include "genotype/row_converters_internal.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {
namespace {

constexpr size_t kFieldWidth = 20;      // leading fields are cut to 20 characters
constexpr size_t kNameWidth = 3;        // allele names are cut to 3 characters
constexpr int32_t kMaxAlleleNames = 32767;  // numallele3 is a signed 16-bit count

// Blanks separate the fields; tabs and stray line ends count as blanks too.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The next maximal run of non-blank characters at or after pos; empty at the end of the row.
std::string_view next_field(std::string_view row, size_t& pos) {
  while (pos < row.size() && is_blank(row[pos])) ++pos;
  const size_t start = pos;
  while (pos < row.size() && !is_blank(row[pos])) ++pos;
  return row.substr(start, pos - start);
}

AlleleName name_of(std::string_view token) {
  AlleleName name{' ', ' ', ' '};
  std::copy_n(token.begin(), std::min(token.size(), kNameWidth), name.begin());
  return name;
}

std::string name_text(const AlleleName& name) {
  std::string text(name.begin(), name.end());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

[[noreturn]] void stop_row(int32_t i) {
  stoponerror("Program stops: error in reading data for individual " + itod(i), "ReadData");
}

// The population flag: an integer read from the first two characters of the field (decimal,
// optional sign); false when they are not one. A lone sign is not an integer.
bool read_flag(std::string_view field, int32_t& flag) {
  const std::string_view two = field.substr(0, 2);
  size_t at = 0;
  int32_t sign = 1;
  if (!two.empty() && (two[0] == '+' || two[0] == '-')) {
    sign = two[0] == '-' ? -1 : 1;
    at = 1;
  }
  int32_t value = 0;
  int32_t digits = 0;
  for (; at < two.size(); ++at) {
    if (two[at] < '0' || two[at] > '9') return false;
    value = value * 10 + (two[at] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  flag = sign * value;
  return true;
}

// Allele index of rank k: ranks above 127 share the indices 1..127 in turn.
constexpr int8_t fold_rank(int32_t k) {
  if (k < 128) return static_cast<int8_t>(k);
  const int32_t r = k % 127;
  return static_cast<int8_t>(r == 0 ? 127 : r);
}

// --- SNP data (AllSNP 1) -----------------------------------------------------------------------

// A name at a locus whose two allele names are already known that is neither of them.
[[noreturn]] void stop_third_allele(const AlleleName& name, int32_t locus, int32_t i) {
  stoponerror("Program stops: allele " + name_text(name) + " of individual " + itod(i) +
                  " is a third allele at locus " + itod(locus) +
                  ", but all loci are declared to be SNPs!",
              "ReadData");
}

// Code of the genotype (t1, t2) at SNP locus m; names the locus's alleles as they are met.
int32_t snp_code(const AlleleName& t1, const AlleleName& t2, int32_t m, int32_t i) {
  int8_t& state = genotypes.numallele(m);
  AlleleName& first = genotypes.rawsnpid(2 * static_cast<int64_t>(m) - 1);
  AlleleName& second = genotypes.rawsnpid(2 * static_cast<int64_t>(m));
  int32_t b = packed::kHom1;
  if (state == 0) {
    first = t1;
    state = 1;
  } else if (t1 != first) {
    if (state == 1) {
      second = t1;
      state = 2;
    } else if (t1 != second) {
      stop_third_allele(t1, m, i);
    }
    b = packed::kHom2;
  }
  if (t2 == t1) return b;
  if (state < 2) {
    second = t2;
    state = 2;
  } else if (t2 != first && t2 != second) {
    stop_third_allele(t2, m, i);
  }
  return packed::kHet;
}

// --- General data (AllSNP 0) -------------------------------------------------------------------

// Rank of name in the locus's list, 0 when it is not there yet.
int32_t rank_of(const std::vector<AlleleName>& names, const AlleleName& name) {
  const auto found = std::find(names.begin(), names.end(), name);
  return found == names.end() ? 0 : static_cast<int32_t>(found - names.begin()) + 1;
}

// Appends a new allele name to locus m and returns its (folded) index. The list grows by room
// for four names when full.
int8_t add_name(std::vector<AlleleName>& names, const AlleleName& name, int32_t m, int32_t i) {
  int16_t& count = genotypes.numallele3(m);
  if (count >= kMaxAlleleNames) {
    stoponerror("Program stops: more than " + itod(kMaxAlleleNames) +
                    " distinct alleles at locus " + itod(m) + " (individual " + itod(i) + ")!",
                "ReadData");
  }
  if (names.size() == names.capacity()) names.reserve(names.capacity() + 4);
  names.push_back(name);
  count = static_cast<int16_t>(count + 1);
  return fold_rank(count);
}

void store_alleles(const AlleleName& t1, bool present1, const AlleleName& t2, bool present2,
                   int32_t m, int32_t i) {
  std::vector<AlleleName>& names =
      genotypes.rawalleleid[static_cast<size_t>(m - layout.mkl1)];
  int8_t a1 = 0;
  int8_t a2 = 0;
  if (t1 == t2) {
    if (present1) {
      const int32_t k = rank_of(names, t1);
      a1 = k > 0 ? fold_rank(k) : add_name(names, t1, m, i);
      a2 = a1;
    }
  } else {
    bool found1 = !present1;
    bool found2 = !present2;
    for (size_t k = 0; k < names.size() && !(found1 && found2); ++k) {
      if (!found1 && names[k] == t1) {
        a1 = fold_rank(static_cast<int32_t>(k) + 1);
        found1 = true;
      } else if (!found2 && names[k] == t2) {
        a2 = fold_rank(static_cast<int32_t>(k) + 1);
        found2 = true;
      }
    }
    if (!found1) a1 = add_name(names, t1, m, i);
    if (!found2) a2 = add_name(names, t2, m, i);
  }
  genotypes.indivgtype(1, m, i) = std::min(a1, a2);
  genotypes.indivgtype(2, m, i) = std::max(a1, a2);
}

}  // namespace

// Reads options (PopDataQ, PopFlagQ, IndivLocQ, AllSNP, missing, numindiv) and layout (mkl1,
// mkl2, thd0q). Writes IndivID(i) (process 0, up to 100000 individuals, when allocated),
// popdata(i), PopFlag(i), and the genotypes of individual i at the local loci with their
// per-locus allele names and states. Called by ReadData on every process, serially, rows in
// file order; no collectives. Stops the program on a short row, an unreadable flag, a third
// allele name at a SNP locus and more than 32767 allele names at one locus.
void convertgtype0(std::string_view line, int32_t i) {
  size_t pos = 0;

  // Leading fields: label, population label, population flag, X and Y.
  const int32_t nfields =
      1 + options.PopDataQ + options.PopFlagQ + 2 * options.IndivLocQ;
  const int32_t flag_field = 2 + options.PopDataQ;
  for (int32_t f = 1; f <= nfields; ++f) {
    const std::string_view field = next_field(line, pos);
    if (field.empty()) stop_row(i);
    const std::string_view cut = field.substr(0, kFieldWidth);
    if (f == 1) {
      if (layout.thd0q && options.numindiv <= 100000 &&
          static_cast<size_t>(i) <= sample.IndivID.size()) {
        sample.IndivID[static_cast<size_t>(i - 1)] = std::string(cut);
      }
    } else if (f == 2 && options.PopDataQ == 1) {
      assert(static_cast<size_t>(i) <= sample.popdata.size());
      sample.popdata[static_cast<size_t>(i - 1)] = std::string(cut);
    } else if (f == flag_field && options.PopFlagQ == 1) {
      int32_t flag = 0;
      if (!read_flag(cut.substr(0, 3), flag)) stop_row(i);
      sample.PopFlag(i) = flag;
    }
  }

  const AlleleName missing = name_of(options.missing);
  const int32_t mkl1 = layout.mkl1;
  const int32_t mkl2 = layout.mkl2;
  assert(options.AllSNP != 1 || (genotypes.IndivGtype2.extent2() >= i &&
                                 genotypes.IndivGtype2.extent1() > packed::word_of(mkl2, mkl1)));
  int32_t* words = options.AllSNP == 1 ? genotypes.IndivGtype2.column(i) : nullptr;

  for (int32_t m = 1; m <= mkl2; ++m) {
    const std::string_view token1 = next_field(line, pos);
    const std::string_view token2 = next_field(line, pos);
    if (token2.empty()) stop_row(i);
    if (m < mkl1) continue;

    const AlleleName t1 = name_of(token1);
    const AlleleName t2 = name_of(token2);
    const bool present1 = t1 != missing;
    const bool present2 = t2 != missing;
    if (options.AllSNP == 1) {
      const int32_t code = present1 && present2 ? snp_code(t1, t2, m, i) : packed::kMissing;
      if (code != packed::kHom2) {  // every slot starts as code 2
        int32_t& word = words[packed::word_of(m, mkl1)];
        word = packed::with_code(word, packed::slot_of(m, mkl1), code);
      }
    } else {
      store_alleles(t1, present1, t2, present2, m, i);
    }
  }
}

}  // namespace grelvantor
