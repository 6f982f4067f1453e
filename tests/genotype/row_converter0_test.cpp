#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genotype/converter_fixture.h"
#include "run/text.h"
#include "support/fatal_capture.h"

namespace grelvantor {
namespace {

using testing::expect_fatal_stop;
using testing::name_str;
using testing::packed_code;
using testing::prepare_store;
using testing::Slice;

void convert_rows(const std::vector<std::string>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) convertgtype0(rows[i], static_cast<int32_t>(i + 1));
}

// --- SNP data ------------------------------------------------------------------------------------

// Locus 1: A is named first, so it is allele 1; B allele 2. Locus 2: only X is ever seen.
// Locus 3: never a complete genotype. One missing allele makes the genotype missing.
TEST(ConvertGtype0Snp, NamesAllelesInOrderOfFirstAppearance) {
  prepare_store(Slice{6, 3, 1, 3}, 0, 1);
  convert_rows({
      "ind1  A B   X X  -9 -9",
      "   ind2 B B X X -9 C",  // leading blanks and runs of blanks are single separators
      "ind3\tB\tA\tX X C -9",  // tabs count as blanks
      "ind4 A A -9 X -9 -9",
      "ind5 A -9 X X -9 -9",
      "ind6 B A X X -9 -9   ",
  });
  EXPECT_EQ(name_str(genotypes.rawsnpid(1)), "A  ");
  EXPECT_EQ(name_str(genotypes.rawsnpid(2)), "B  ");
  EXPECT_EQ(name_str(genotypes.rawsnpid(3)), "X  ");
  EXPECT_EQ(genotypes.numallele(1), 2);
  EXPECT_EQ(genotypes.numallele(2), 1);
  EXPECT_EQ(genotypes.numallele(3), 0);
  const int32_t want[6][3] = {{3, 1, 0}, {2, 1, 0}, {3, 1, 0}, {1, 0, 0}, {0, 1, 0}, {3, 1, 0}};
  for (int32_t i = 1; i <= 6; ++i) {
    for (int32_t l = 1; l <= 3; ++l) {
      EXPECT_EQ(packed_code(i, l), want[i - 1][l - 1]) << "individual " << i << " locus " << l;
    }
  }
  EXPECT_EQ(sample.IndivID.size(), 0u);  // not allocated here: no label is written
}

// A slice of loci 5..22 of 24: loci below it are parsed and passed over, tokens after locus 22
// are never read, slots above mkl2 keep the preset code 2, and slot 15 (sign bit) is written.
TEST(ConvertGtype0Snp, PacksTheSliceIntoWordsAndSlots) {
  const Slice s{2, 24, 5, 22};
  prepare_store(s, 0, 1);
  const char* genotypes_of[4] = {"P P", "P Q", "Q Q", "-9 P"};  // codes 1, 3, 2, 0
  const int32_t codes[4] = {1, 3, 2, 0};
  // Individual 1 is heterozygous everywhere (so P is allele 1 and slot 15 sets the sign bit);
  // individual 2 cycles through the four codes.
  std::vector<std::string> rows;
  for (int32_t i = 1; i <= 2; ++i) {
    std::string row = "id" + std::to_string(i);
    for (int32_t l = 1; l <= 22; ++l) {
      row += l < 5 ? " junk junk" : std::string(" ") + (i == 1 ? "P Q" : genotypes_of[l % 4]);
    }
    row += " this row goes on with anything:";  // loci 23 and 24 are not read
    rows.push_back(row);
  }
  convert_rows(rows);
  for (int32_t l = 5; l <= 22; ++l) {
    EXPECT_EQ(packed_code(1, l), 3) << "locus " << l;
    EXPECT_EQ(packed_code(2, l), codes[l % 4]) << "locus " << l;
  }
  EXPECT_EQ(genotypes.IndivGtype2(0, 1), -1);  // sixteen heterozygotes: every bit set
  for (int32_t i = 1; i <= 2; ++i) {
    EXPECT_TRUE(testing::slots_hold(i, 1, 2, packed::kHom2)) << "slots above mkl2 keep the preset";
  }
  EXPECT_EQ(genotypes.numallele(5), 2);
  EXPECT_EQ(name_str(genotypes.rawsnpid(9)), "P  ");   // locus 5, allele 1
  EXPECT_EQ(name_str(genotypes.rawsnpid(10)), "Q  ");  // locus 5, allele 2
}

// Alleles are compared as 3-character names; only the exact missing text is missing.
TEST(ConvertGtype0Snp, ComparesThreeCharacterNames) {
  struct Case {
    const char* missing;
    const char* row;
    int32_t code;
  };
  const Case cases[] = {
      {"0", "i 00 00", 1},        // with missing code 0 the token 00 is an allele
      {"0", "i 0 00", 0},         // ... and 0 is missing
      {"-9", "i -90 -90", 1},     // -90 is an allele name
      {"-9", "i -9 -90", 0},
      {"-9", "i ABCD ABCE", 1},   // both cut to ABC: a homozygote
      {"-9", "i ABCD ABD", 3},
      {"m", "i M M", 1},          // case-sensitive
  };
  for (const Case& c : cases) {
    prepare_store(Slice{1, 1, 1, 1}, 0, 1);
    options.missing = c.missing;
    convertgtype0(c.row, 1);
    EXPECT_EQ(packed_code(1, 1), c.code) << c.row << " missing " << c.missing;
  }
}

TEST(ConvertGtype0Snp, ThirdAlleleNameStopsNamingIndividualAndLocus) {
  struct Case {
    const char* later_row;
    const char* third;
  };
  const Case cases[] = {{"i Z Z C C", "C"}, {"i Z Z A C", "C"}, {"i Z Z C A", "C"},
                        {"i Z Z B D", "D"}};
  for (const Case& c : cases) {
    prepare_store(Slice{3, 2, 1, 2}, 0, 1);
    convertgtype0("i Z Z A B", 1);
    convertgtype0("i Z Z B A", 2);
    expect_fatal_stop([&] { convertgtype0(c.later_row, 3); },
                      std::string("Program stops: allele ") + c.third +
                          " of individual 3 is a third allele at locus 2, but all loci are "
                          "declared to be SNPs!",
                      "ReadData");
  }
  // With only one name known, a second one is still welcome, then a third is not.
  prepare_store(Slice{2, 1, 1, 1}, 0, 1);
  convertgtype0("i A A", 1);
  expect_fatal_stop([] { convertgtype0("i B C", 2); },
                    "Program stops: allele C of individual 2 is a third allele at locus 1, but "
                    "all loci are declared to be SNPs!",
                    "ReadData");
}

// --- Leading fields -----------------------------------------------------------------------------

TEST(ConvertGtype0Fields, StoresLabelPopulationAndFlagAndSkipsCoordinates) {
  prepare_store(Slice{2, 1, 1, 1}, 0, 1);
  options.PopDataQ = 1;
  options.PopFlagQ = 1;
  options.IndivLocQ = 1;
  allocate_population_arrays();
  sample.IndivID.assign(2, "");  // process 0 keeps the labels
  convertgtype0("a_label_longer_than_twenty_characters popA 1 1.5 -2e3 A B", 1);
  convertgtype0("b population_label_of_25_c -1 0 0 A A", 2);
  EXPECT_EQ(sample.IndivID[0], "a_label_longer_than_");
  EXPECT_EQ(sample.IndivID[1], "b");
  EXPECT_EQ(sample.popdata[0], "popA");
  EXPECT_EQ(sample.popdata[1], "population_label_of_");
  EXPECT_EQ(sample.PopFlag(1), 1);
  EXPECT_EQ(sample.PopFlag(2), -1);
  EXPECT_EQ(packed_code(1, 1), 3);
  EXPECT_EQ(packed_code(2, 1), 1);

  // Only process 0 writes labels.
  prepare_store(Slice{1, 1, 1, 1}, 0, 1);
  layout.thd0q = false;
  sample.IndivID.assign(1, "");
  convertgtype0("x A A", 1);
  EXPECT_EQ(sample.IndivID[0], "");
}

// The flag is an integer read from the first two characters of its field.
TEST(ConvertGtype0Fields, ReadsTheFlagFromTwoCharacters) {
  struct Case {
    const char* flag;
    int32_t want;  // -100: the row is stopped
  };
  const Case cases[] = {{"1", 1},   {"0", 0},     {"-1", -1},   {"+1", 1},    {"12", 12},
                        {"123", 12}, {"07x", 7},  {"x", -100},  {"1x", -100}, {"-", -100},
                        {"+-", -100}, {"1.", -100}};
  for (const Case& c : cases) {
    prepare_store(Slice{1, 1, 1, 1}, 0, 1);
    options.PopDataQ = 1;
    options.PopFlagQ = 1;
    allocate_population_arrays();
    const std::string row = std::string("id pop ") + c.flag + " A A";
    if (c.want == -100) {
      expect_fatal_stop([&] { convertgtype0(row, 1); },
                        "Program stops: error in reading data for individual 1", "ReadData");
    } else {
      convertgtype0(row, 1);
      EXPECT_EQ(sample.PopFlag(1), c.want) << c.flag;
    }
  }
}

TEST(ConvertGtype0Fields, ShortRowsStopNamingTheIndividual) {
  struct Case {
    int32_t popdata, popflag, indivloc, mkl1, mkl2;
    const char* row;
  };
  const Case cases[] = {
      {0, 0, 0, 1, 2, ""},
      {0, 0, 0, 1, 2, "   "},
      {0, 0, 0, 1, 2, "id A B C"},      // second allele of locus 2 missing
      {0, 0, 0, 2, 2, "id A"},          // a passed-over locus is short too
      {1, 0, 0, 1, 1, "id"},            // no population label
      {1, 1, 0, 1, 1, "id pop"},        // no flag
      {1, 1, 1, 1, 1, "id pop 1 0.5"},  // no Y
      {1, 1, 1, 1, 1, "id pop 1 0.5 1 A"},
  };
  for (const Case& c : cases) {
    for (const int32_t all_snp : {0, 1}) {
      prepare_store(Slice{7, 2, c.mkl1, c.mkl2}, 0, all_snp);
      options.PopDataQ = c.popdata;
      options.PopFlagQ = c.popflag;
      options.IndivLocQ = c.indivloc;
      allocate_population_arrays();
      expect_fatal_stop([&] { convertgtype0(c.row, 7); },
                        "Program stops: error in reading data for individual 7", "ReadData");
    }
  }
  // A row that ends right after the slice's last locus is complete for this process.
  prepare_store(Slice{1, 5, 1, 2}, 0, 1);
  convertgtype0("id A B A A", 1);
  EXPECT_EQ(packed_code(1, 2), 1);
}

// --- General (multi-allelic) data -----------------------------------------------------------------

// Microsatellite-like sample, missing code -9. Allele indices are ranks of first appearance;
// pairs are stored smaller first, a missing allele (0) first.
TEST(ConvertGtype0General, RecodesAllelesByFirstAppearance) {
  prepare_store(Slice{5, 2, 1, 2}, 0, 0);
  convert_rows({
      "i1 152 148   -9 -9",
      "i2 160 152   201 201",
      "i3 -9 148    203 201",
      "i4 170 170   -9 205",
      "i5 1480 1521 201 207",  // cut to 148 and 152
  });
  const int8_t want[5][2][2] = {{{1, 2}, {0, 0}},
                                {{1, 3}, {1, 1}},
                                {{0, 2}, {1, 2}},
                                {{4, 4}, {0, 3}},
                                {{1, 2}, {1, 4}}};
  for (int32_t i = 1; i <= 5; ++i) {
    for (int32_t l = 1; l <= 2; ++l) {
      EXPECT_EQ(genotypes.indivgtype(1, l, i), want[i - 1][l - 1][0]) << i << "," << l;
      EXPECT_EQ(genotypes.indivgtype(2, l, i), want[i - 1][l - 1][1]) << i << "," << l;
    }
  }
  EXPECT_EQ(genotypes.numallele3(1), 4);
  EXPECT_EQ(genotypes.numallele3(2), 4);
  std::vector<std::string> names;
  for (const AlleleName& n : genotypes.rawalleleid[0]) names.push_back(name_str(n));
  EXPECT_EQ(names, (std::vector<std::string>{"152", "148", "160", "170"}));
  names.clear();
  for (const AlleleName& n : genotypes.rawalleleid[1]) names.push_back(name_str(n));
  EXPECT_EQ(names, (std::vector<std::string>{"201", "203", "205", "207"}));
}

// Two loci in a slice 2..3 of 3: locus 1 is only parsed, and each local list is its own.
TEST(ConvertGtype0General, KeepsOneNameListPerLocalLocus) {
  prepare_store(Slice{2, 3, 2, 3}, 0, 0);
  convert_rows({"a x y q r u v", "b y z r r v w"});
  EXPECT_EQ(genotypes.numallele3(2), 2);
  EXPECT_EQ(genotypes.numallele3(3), 3);
  EXPECT_EQ(genotypes.indivgtype(1, 2, 2), 2);  // r r: r is rank 2 at locus 2
  EXPECT_EQ(genotypes.indivgtype(2, 2, 2), 2);
  EXPECT_EQ(genotypes.indivgtype(1, 3, 2), 2);  // v w: ranks 2 and 3 at locus 3
  EXPECT_EQ(genotypes.indivgtype(2, 3, 2), 3);
}

// 300 distinct names at one locus, two new ones per heterozygous row, then homozygotes of known
// ranks: rank 128 shares index 1, rank 254 index 127, rank 255 index 1 again.
TEST(ConvertGtype0General, FoldsRanksAbove127) {
  const int32_t rows = 150 + 4;
  prepare_store(Slice{rows, 1, 1, 1}, 0, 0);
  auto name = [](int32_t rank) {
    return std::string(1, static_cast<char>('A' + rank / 100 % 26)) +
           static_cast<char>('a' + rank / 10 % 10) + static_cast<char>('a' + rank % 10);
  };
  for (int32_t r = 1; r <= 150; ++r) {
    convertgtype0("i " + name(2 * r - 1) + " " + name(2 * r), r);
  }
  auto fold = [](int32_t k) { return k < 128 ? k : (k % 127 == 0 ? 127 : k % 127); };
  for (int32_t r = 1; r <= 150; ++r) {
    const int32_t a = fold(2 * r - 1);
    const int32_t b = fold(2 * r);
    EXPECT_EQ(genotypes.indivgtype(1, 1, r), std::min(a, b)) << r;
    EXPECT_EQ(genotypes.indivgtype(2, 1, r), std::max(a, b)) << r;
  }
  const int32_t known[4] = {128, 254, 255, 127};
  const int32_t index[4] = {1, 127, 1, 127};
  for (int32_t q = 0; q < 4; ++q) {
    convertgtype0("i " + name(known[q]) + " " + name(known[q]), 151 + q);
    EXPECT_EQ(genotypes.indivgtype(1, 1, 151 + q), index[q]);
    EXPECT_EQ(genotypes.indivgtype(2, 1, 151 + q), index[q]);
  }
  EXPECT_EQ(genotypes.numallele3(1), 300);
  ASSERT_EQ(genotypes.rawalleleid[0].size(), 300u);
  for (int32_t k = 1; k <= 300; ++k) {
    EXPECT_EQ(name_str(genotypes.rawalleleid[0][static_cast<size_t>(k - 1)]), name(k));
  }
}

// The count of names is a signed 16-bit number: one name beyond its range stops the reading.
TEST(ConvertGtype0General, TooManyAlleleNamesStop) {
  prepare_store(Slice{1, 1, 1, 1}, 0, 0);
  auto& names = genotypes.rawalleleid[0];
  for (int32_t k = 0; k < 32767; ++k) {
    names.push_back(AlleleName{static_cast<char>('!' + k % 90), static_cast<char>('!' + k / 90 % 90),
                               static_cast<char>('!' + k / 8100)});
  }
  genotypes.numallele3(1) = 32767;
  convertgtype0("i !!! !!!", 1);  // a known name is still fine
  EXPECT_EQ(genotypes.indivgtype(1, 1, 1), 1);
  expect_fatal_stop([] { convertgtype0("i zzz !!!", 1); },
                    "Program stops: more than 32767 distinct alleles at locus 1 (individual 1)!",
                    "ReadData");
}

}  // namespace
}  // namespace grelvantor
