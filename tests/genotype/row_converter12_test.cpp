#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "genotype/converter_fixture.h"
#include "support/fatal_capture.h"

namespace grelvantor {
namespace {

using testing::last_word;
using testing::packed_code;
using testing::prepare_store;
using testing::Slice;

// The code a digit-row character stands for, written out independently of the converters.
int32_t expected_code(char c) {
  if (c == '0') return 2;
  if (c == '1') return 3;
  if (c == '2') return 1;
  return 0;
}

std::span<int32_t> words_of(int32_t i) {
  return {genotypes.IndivGtype2.column(i), static_cast<size_t>(genotypes.IndivGtype2.extent1())};
}

// --- Layout 1 -----------------------------------------------------------------------------------

// Slice of loci 3..7. Per locus over the rows: 3: only "2" (-1); 4: only "0" (-2); 5: "0" then
// "2" (2); 6: "1" (2); 7: never a digit of the layout (0). Blanks, signs, letters and bytes above
// 127 are missing genotypes.
TEST(ConvertGtype1, PacksRowsAndFollowsLocusStates) {
  const Slice s{4, 7, 3, 7};
  prepare_store(s, 1, 1);
  const std::vector<std::string> rows = {"20019", "29 2-", std::string("2\xff") + "2 .", "2 .0a"};
  for (int32_t i = 1; i <= 4; ++i) {
    convertgtype1(rows[static_cast<size_t>(i - 1)], last_word(s), words_of(i));
  }
  const int8_t states[5] = {-1, -2, 2, 2, 0};
  for (int32_t l = 3; l <= 7; ++l) EXPECT_EQ(genotypes.numallele(l), states[l - 3]) << l;
  for (int32_t i = 1; i <= 4; ++i) {
    for (int32_t l = 3; l <= 7; ++l) {
      EXPECT_EQ(packed_code(i, l), expected_code(rows[static_cast<size_t>(i - 1)][static_cast<size_t>(l - 3)]))
          << "individual " << i << " locus " << l;
    }
    EXPECT_TRUE(testing::slots_hold(i, 0, 5, packed::kMissing)) << "slots above mkl2 are empty";
  }
}

// A second file read by the same program starts from fresh states: a first file whose loci all
// turned polymorphic must not leave the converter skipping the states of the next one.
TEST(ConvertGtype1, EachFileStartsAtItsFirstIndividual) {
  const Slice s{2, 3, 1, 3};
  prepare_store(s, 1, 1);
  convertgtype1("111", last_word(s), words_of(1));
  convertgtype1("000", last_word(s), words_of(2));
  for (int32_t l = 1; l <= 3; ++l) EXPECT_EQ(genotypes.numallele(l), 2);

  const Slice t{2, 5, 2, 4};  // another slice, no explicit reset
  genotypes.numallele.resize(t.mkl1, t.mkl2, 0);
  genotypes.IndivGtype2.resize(0, last_word(t), 1, t.numindiv, 0);
  layout.mkl1 = t.mkl1;
  layout.mkl2 = t.mkl2;
  convertgtype1("229", last_word(t), words_of(1));
  convertgtype1("209", last_word(t), words_of(2));
  EXPECT_EQ(genotypes.numallele(2), -1);
  EXPECT_EQ(genotypes.numallele(3), 2);
  EXPECT_EQ(genotypes.numallele(4), 0);
  EXPECT_EQ(packed_code(2, 3), 2);
}

// A row shorter than the slice (the reader stops such rows; the converter must still stay in
// bounds) reads its missing end as missing genotypes.
TEST(ConvertGtype1, ShortRowReadsAsMissing) {
  const Slice s{1, 20, 1, 20};
  prepare_store(s, 1, 1);
  genotypes.IndivGtype2.fill(-1);
  convertgtype1("1", last_word(s), words_of(1));
  EXPECT_EQ(genotypes.IndivGtype2(0, 1), 3);
  EXPECT_EQ(genotypes.IndivGtype2(1, 1), 0);
}

// Many random rows for slices of several lengths: every word equals the plain encoding, before
// and after every locus has become polymorphic (when the converter stops tracking states).
TEST(ConvertGtype1, EveryRowMatchesThePlainEncodingForAnySliceLength) {
  std::mt19937 gen(7);
  const std::string alphabet = "0120129 x";
  for (const int32_t nloci : {1, 15, 16, 17, 33, 48}) {
    const Slice s{40, nloci + 9, 5, nloci + 4};
    prepare_store(s, 1, 1);
    std::vector<std::string> rows;
    for (int32_t i = 1; i <= s.numindiv; ++i) {
      std::string row;
      for (int32_t k = 0; k < nloci; ++k) {
        // Rows 1-3 use only "2", so the states stay open for a while; then anything.
        row += i <= 3 ? '2' : alphabet[gen() % alphabet.size()];
      }
      rows.push_back(row);
      convertgtype1(row, last_word(s), words_of(i));
    }
    for (int32_t i = 1; i <= s.numindiv; ++i) {
      for (int32_t l = s.mkl1; l <= s.mkl2; ++l) {
        ASSERT_EQ(packed_code(i, l),
                  expected_code(rows[static_cast<size_t>(i - 1)][static_cast<size_t>(l - s.mkl1)]))
            << nloci << " loci, individual " << i << " locus " << l;
      }
    }
    for (int32_t l = s.mkl1; l <= s.mkl2; ++l) {
      bool het = false, hom1 = false, hom2 = false;
      for (const std::string& row : rows) {
        const char c = row[static_cast<size_t>(l - s.mkl1)];
        het |= c == '1';
        hom1 |= c == '2';
        hom2 |= c == '0';
      }
      const int8_t want = het || (hom1 && hom2) ? 2 : hom1 ? -1 : hom2 ? -2 : 0;
      ASSERT_EQ(genotypes.numallele(l), want) << nloci << " loci, locus " << l;
    }
  }
}

// --- Layout 2 -----------------------------------------------------------------------------------

// Feeds the locus rows of a slice to ConvertGtype2 in groups of sixteen, as the reader does.
void convert_locus_rows(const std::vector<std::string>& locus_rows) {
  for (int32_t first = layout.mkl1; first <= layout.mkl2; first += 16) {
    const int32_t last = std::min(first + 15, layout.mkl2);
    std::string group;
    for (int32_t j = first; j <= last; ++j) group += locus_rows[static_cast<size_t>(j - layout.mkl1)];
    ConvertGtype2(group, first, last);
  }
  deallocatech();
}

// Which loci count as polymorphic, one locus row of five individuals each.
TEST(ConvertGtype2, MarksLociPolymorphicOrMonomorphic) {
  struct Case {
    const char* row;
    int8_t numallele;
  };
  const Case cases[] = {
      {"00909", 1},  // only "0" and "9"
      {"22222", 1},  // one homozygote
      {"99999", 1},  // no genotype at all
      {"02999", 2},  // both homozygotes
      {"99919", 2},  // a heterozygote
      {"0 -a2", 2},  // non-digits are missing, "0" and "2" still seen
      {"3456 ", 1},
  };
  const int32_t n = static_cast<int32_t>(std::size(cases));
  prepare_store(Slice{5, n, 1, n}, 2, 1);
  std::vector<std::string> rows;
  for (const Case& c : cases) rows.push_back(c.row);
  convert_locus_rows(rows);
  for (int32_t j = 1; j <= n; ++j) {
    EXPECT_EQ(genotypes.numallele(j), cases[j - 1].numallele) << cases[j - 1].row;
    for (int32_t k = 1; k <= 5; ++k) {
      EXPECT_EQ(packed_code(k, j), expected_code(cases[j - 1].row[k - 1])) << j << "," << k;
    }
  }
}

// A slice of 37 loci (3..39 of 40): groups of 16, 16 and 5 rows. Every word is replaced, so slots
// above the last locus of the tail group are 0 whatever the word held before.
TEST(ConvertGtype2, PacksGroupsOfSixteenWithTail) {
  std::mt19937 gen(11);
  const Slice s{6, 40, 3, 39};
  prepare_store(s, 2, 1);
  genotypes.IndivGtype2.fill(-1);
  const std::string alphabet = "012012.9";
  std::vector<std::string> rows;
  for (int32_t j = s.mkl1; j <= s.mkl2; ++j) {
    std::string row;
    for (int32_t k = 0; k < s.numindiv; ++k) row += alphabet[gen() % alphabet.size()];
    rows.push_back(row);
  }
  convert_locus_rows(rows);
  for (int32_t k = 1; k <= s.numindiv; ++k) {
    for (int32_t j = s.mkl1; j <= s.mkl2; ++j) {
      ASSERT_EQ(packed_code(k, j), expected_code(rows[static_cast<size_t>(j - s.mkl1)][static_cast<size_t>(k - 1)]))
          << "individual " << k << " locus " << j;
    }
    EXPECT_TRUE(testing::slots_hold(k, 2, 5, packed::kMissing)) << "individual " << k;
  }
  EXPECT_EQ(moves.mdx.size(), s.numindiv);  // allocated for the run-wide set-up to take over
  EXPECT_EQ(moves.ndx.size(), s.numindiv);
}

// Rows given shorter than numindiv characters read their missing end as missing genotypes.
TEST(ConvertGtype2, ShortGroupReadsAsMissing) {
  prepare_store(Slice{4, 2, 1, 2}, 2, 1);
  ConvertGtype2("1012" "2", 1, 2);
  deallocatech();
  EXPECT_EQ(packed_code(1, 2), 1);
  for (int32_t k = 2; k <= 4; ++k) EXPECT_EQ(packed_code(k, 2), 0) << k;
  EXPECT_EQ(genotypes.numallele(1), 2);
  EXPECT_EQ(genotypes.numallele(2), 1);
}

// --- One SNP sample in the three text layouts ------------------------------------------------------

// The codes of every individual at the loci of the slice (slots above it carry no genotype and
// are not compared).
std::vector<int32_t> slice_codes(const Slice& s) {
  std::vector<int32_t> codes;
  for (int32_t i = 1; i <= s.numindiv; ++i) {
    for (int32_t l = s.mkl1; l <= s.mkl2; ++l) codes.push_back(packed_code(i, l));
  }
  return codes;
}

// A random SNP sample of 9 individuals at 40 loci, converted from the slice 7..39 as layout 0
// (names A and G, A the first name met: individual 1 is heterozygous everywhere), layout 1 and
// layout 2: all three give the same codes. Layouts 1 and 2 also agree on which loci are
// polymorphic, here including loci that are monomorphic or never typed.
TEST(TextLayoutConverters, OneSampleGivesTheSameCodesInLayouts0To2) {
  std::mt19937 gen(5);
  const Slice s{9, 40, 7, 39};
  std::vector<std::string> digits(static_cast<size_t>(s.numindiv));  // [i-1][l-1]
  for (int32_t i = 1; i <= s.numindiv; ++i) {
    for (int32_t l = 1; l <= s.NumLoci; ++l) {
      char c = "0129"[gen() % 4];
      if (i == 1) c = '1';
      digits[static_cast<size_t>(i - 1)] += c;
    }
  }
  auto digit = [&](int32_t i, int32_t l) {
    return digits[static_cast<size_t>(i - 1)][static_cast<size_t>(l - 1)];
  };

  prepare_store(s, 0, 1);
  for (int32_t i = 1; i <= s.numindiv; ++i) {
    std::string row = "ind" + std::to_string(i);
    for (int32_t l = 1; l <= s.NumLoci; ++l) {
      const char c = digit(i, l);
      row += c == '2' ? " A A" : c == '1' ? (l % 2 || i == 1 ? " A G" : " G A") : c == '0' ? " G G" : " -9 A";
    }
    convertgtype0(row, i);
  }
  const std::vector<int32_t> words0 = slice_codes(s);

  prepare_store(s, 1, 1);
  for (int32_t i = 1; i <= s.numindiv; ++i) {
    const std::string& row = digits[static_cast<size_t>(i - 1)];
    convertgtype1(std::string_view(row).substr(static_cast<size_t>(s.mkl1 - 1),
                                               static_cast<size_t>(s.mkl2 - s.mkl1 + 1)),
                  last_word(s), words_of(i));
  }
  const std::vector<int32_t> words1 = slice_codes(s);

  // The same sample again, now with a few monomorphic and untyped loci, for the polymorphism
  // states of layouts 1 and 2.
  for (int32_t i = 1; i <= s.numindiv; ++i) {
    digits[static_cast<size_t>(i - 1)][9] = '2';                  // locus 10: only "2"
    digits[static_cast<size_t>(i - 1)][10] = i % 2 ? '0' : '9';  // locus 11: only "0"
    digits[static_cast<size_t>(i - 1)][38] = '9';                 // locus 39: untyped
  }
  prepare_store(s, 1, 1);
  for (int32_t i = 1; i <= s.numindiv; ++i) {
    const std::string& row = digits[static_cast<size_t>(i - 1)];
    convertgtype1(std::string_view(row).substr(static_cast<size_t>(s.mkl1 - 1)), last_word(s),
                  words_of(i));
  }
  std::vector<int8_t> states1;
  for (int32_t l = s.mkl1; l <= s.mkl2; ++l) states1.push_back(genotypes.numallele(l) < 2 ? 1 : 2);
  const std::vector<int32_t> words1b = slice_codes(s);

  prepare_store(s, 2, 1);
  std::vector<std::string> locus_rows;
  for (int32_t l = s.mkl1; l <= s.mkl2; ++l) {
    std::string row;
    for (int32_t i = 1; i <= s.numindiv; ++i) row += digit(i, l);
    locus_rows.push_back(row);
  }
  convert_locus_rows(locus_rows);
  std::vector<int8_t> states2;
  for (int32_t l = s.mkl1; l <= s.mkl2; ++l) states2.push_back(genotypes.numallele(l));

  EXPECT_EQ(words0, words1);
  EXPECT_EQ(words1b, slice_codes(s));
  EXPECT_EQ(states1, states2);
  EXPECT_EQ(states2[10 - 7], 1);
  EXPECT_EQ(states2[11 - 7], 1);
  EXPECT_EQ(states2[39 - 7], 1);
}

}  // namespace
}  // namespace grelvantor
