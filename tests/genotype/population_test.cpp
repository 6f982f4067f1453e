/*
 * Tests how population labels become indices and how they are checked. Each test calls
 * allocate_population_arrays, then assign_population_indices (per-individual source numbers, the
 * PopID list and the label width), then check_population_data (the model and K_LOW limits, and the
 * count of flagged individuals). A stop is expected at either step depending on the case. The
 * first test runs a table of cases, the next two cover absent labels and label width, and the last
 * feeds layout-0 rows through convertgtype0 before the same two steps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genotype/converter_fixture.h"
#include "support/fatal_capture.h"

namespace grelvantor {
namespace {

using testing::expect_fatal_stop;
using testing::prepare_store;
using testing::reset_converter_records;
using testing::Slice;

// Which step a case must stop in: none, assign_population_indices or check_population_data.
enum class StopsIn { nowhere, indices, checks };

// One row of the case table. sources are the expected source values for individuals 1.., popids
// the expected leading PopID entries (the rest must be empty), numpopflag1 the count expected
// after the checks, and form the DataForm used.
struct PopulationCase {
  const char* what;
  int32_t model;
  int32_t popflagq;
  int32_t k_low;
  std::vector<std::string> labels;
  std::vector<int32_t> flags;  // empty when PopFlagQ is 0
  std::vector<int32_t> sources;
  std::vector<std::string> popids;
  int32_t numpopflag1;
  StopsIn stops = StopsIn::nowhere;
  std::string message{};
  int32_t form = 0;
};

// Puts one case into the global options and arrays. Labels and flags are written only for forms
// below 3, so the form 3 and 5 cases start with empty labels. PopFlag is indexed from 1, popdata
// from 0.
void set_up_population_case(const PopulationCase& c) {
  reset_converter_records();
  options.numindiv = static_cast<int32_t>(c.labels.size());
  options.cnumindiv = std::to_string(options.numindiv);
  options.Model = c.model;
  options.PopDataQ = 1;
  options.PopFlagQ = c.popflagq;
  options.K_LOW = c.k_low;
  options.DataForm = c.form;
  allocate_population_arrays();
  for (size_t i = 0; i < c.labels.size(); ++i) {
    if (c.form < 3) sample.popdata[i] = c.labels[i];
    if (c.popflagq == 1 && c.form < 3) sample.PopFlag(static_cast<int64_t>(i) + 1) = c.flags[i];
  }
}

// Shared by the migration case whose third label is "-9".
const char kMigrationMissing3[] =
    "Missing population source is NOT allowed for any individual in migration model!\n"
    "Individual 3 has missing PopData!";

// The table shows that only a flag of exactly 1 gives a source index outside the migration model,
// while migration indexes every labelled individual. "A " matches "A", and labels longer than 20
// characters match on their first 20. The flagged "-9 " case shows that a trailing space still
// reads as missing.
TEST(PopulationData, IndicesAndChecksFollowModelFlagsAndKLow) {
  const std::vector<PopulationCase> cases = {
      {"labels without flags give no index", 2, 0, 2, {"A", "B", "C"}, {}, {0, 0, 0}, {}, 0},
      {"flagged A and B, unflagged C", 2, 1, 2, {"A", "C", "B", "A", "C"}, {1, 0, 1, 1, 0},
       {1, 0, 2, 1, 0}, {"A", "B"}, 3},
      {"two flagged populations exceed K_LOW 1", 2, 1, 1, {"A", "C", "B"}, {1, 0, 1},
       {1, 0, 2}, {"A", "B"}, 0, StopsIn::checks,
       "\nNumber of known flagged populations of sampled individuals, 2, is larger than the "
       "assumed minimum number of populations (1)!"},
      {"migration: three populations, K_LOW 3", 4, 0, 3, {"A", "B", "C", "A"}, {},
       {1, 2, 3, 1}, {"A", "B", "C"}, 0},
      {"migration: K_LOW 4", 4, 0, 4, {"A", "B", "C"}, {}, {1, 2, 3}, {"A", "B", "C"}, 0,
       StopsIn::checks,
       "\nFewer than 4 sampling populations are defined! This is NOT allowed in migration model"},
      {"migration: K_LOW 2", 4, 0, 2, {"A", "B", "C"}, {}, {1, 2, 3}, {"A", "B", "C"}, 0,
       StopsIn::checks,
       "\nMore  than 2 sampling populations are defined! This is NOT allowed in migration model"},
      {"migration: a missing label", 4, 0, 3, {"A", "B", "-9", "C"}, {}, {}, {}, 0,
       StopsIn::indices, kMigrationMissing3},
      {"unflagged missing label", 2, 1, 2, {"A", "-9"}, {1, 0}, {1, 0}, {"A"}, 1},
      {"flagged missing label", 2, 1, 2, {"A", "-9 "}, {1, 1}, {1, 0}, {"A"}, 0, StopsIn::checks,
       "\nIndividual 2'ssampling population is missing/unavailable but is still used in "
       "supervising clustering analysis!"},
      {"labels compare as 20-character texts", 2, 1, 3,
       {"A", "A ", "a", "abcdefghijklmnopqrstU", "abcdefghijklmnopqrstV"}, {1, 1, 1, 1, 1},
       {1, 1, 2, 3, 3}, {"A", "a", "abcdefghijklmnopqrst"}, 5},
      {"flags other than 1 give no index", 2, 1, 1, {"A", "B", "C", "D"}, {2, 1, -1, 0},
       {0, 1, 0, 0}, {"B"}, 1},
      {"migration with flags: F counts flags of 1 and more", 4, 1, 3, {"A", "B", "C"},
       {2, 1, 0}, {1, 2, 3}, {"A", "B", "C"}, 1},
      {"no individual flagged", 2, 1, 1, {"A", "B"}, {0, 0}, {0, 0}, {}, 0},
      {"layout without labels, migration", 4, 0, 1, {"", "", "", ""}, {}, {}, {}, 0,
       StopsIn::indices,
       "Missing population source is NOT allowed for any individual in migration model!\n"
       "Individual 1 has missing PopData!",
       3},
      {"layout without labels, admixture", 2, 1, 1, {"", ""}, {}, {0, 0}, {}, 0,
       StopsIn::nowhere, "", 5},
  };
  // SCOPED_TRACE names the failing row. A stop in the index step skips the check step for that
  // row.
  for (const PopulationCase& c : cases) {
    SCOPED_TRACE(c.what);
    set_up_population_case(c);
    if (c.stops == StopsIn::indices) {
      expect_fatal_stop([] { assign_population_indices(); }, c.message, "ReadData");
      continue;
    }
    assign_population_indices();
    for (size_t i = 0; i < c.sources.size(); ++i) {
      EXPECT_EQ(sample.source(static_cast<int64_t>(i) + 1), c.sources[i]) << "individual " << i + 1;
    }
    // PopID always has numindiv entries, with the unused tail left empty.
    ASSERT_EQ(sample.PopID.size(), c.labels.size());  // PopID keeps numindiv entries
    for (size_t j = 0; j < c.popids.size(); ++j) EXPECT_EQ(sample.PopID[j], c.popids[j]);
    for (size_t j = c.popids.size(); j < sample.PopID.size(); ++j) EXPECT_EQ(sample.PopID[j], "");
    if (c.stops == StopsIn::checks) {
      expect_fatal_stop([] { check_population_data(); }, c.message, "ReadData");
      continue;
    }
    // Starting from -1 makes the expectation below fail unless check_population_data writes the
    // count.
    sample.numpopflag1 = -1;
    check_population_data();
    EXPECT_EQ(sample.numpopflag1, c.numpopflag1);
  }
}

// With PopDataQ left at its reset value, the arrays are only placeholders and no source array is
// allocated.
TEST(PopulationData, WithoutPopulationDataNothingIsIndexed) {
  reset_converter_records();
  options.numindiv = 3;
  options.Model = 2;
  allocate_population_arrays();
  EXPECT_EQ(sample.popdata.size(), 2u);  // placeholders that nothing reads
  EXPECT_EQ(sample.PopFlag.lo(), 0);
  EXPECT_EQ(sample.PopFlag.hi(), 1);
  EXPECT_FALSE(sample.source.allocated());
  assign_population_indices();
  check_population_data();
  EXPECT_EQ(sample.numpopflag1, 0);

  // The migration model needs K_LOW populations; without labels there are none.
  options.Model = 4;
  // The migration check still applies, and with no labels zero populations fall short of K_LOW 1.
  options.K_LOW = 1;
  expect_fatal_stop([] { check_population_data(); },
                    "\nFewer than 1 sampling populations are defined! This is NOT allowed in "
                    "migration model",
                    "ReadData");
}

TEST(PopulationData, LongestLabelOrWidthOfTheIndividualCount) {
  reset_converter_records();
  options.numindiv = 3;
  options.cnumindiv = "3";
  allocate_population_arrays();
  // The width is that of the longest identifier once trailing blanks are dropped, so "abcd  "
  // counts as 4.
  sample.IndivID = {"ab", "abcd  ", ""};
  assign_population_indices();
  EXPECT_EQ(sample.maxlenindivid, 4);

  // Without labels (processes other than 0, or beyond 100000 individuals): the width of the
  // decimal text of numindiv.
  for (const int32_t n : {123, 150000}) {
    reset_converter_records();
    options.numindiv = n;
    allocate_population_arrays();
    assign_population_indices();
    // Without identifiers the width is that of the decimal text of numindiv: 3 digits for 123, 6
    // for 150000.
    EXPECT_EQ(sample.maxlenindivid, n == 123 ? 3 : 6);
  }
}

// Layout-0 rows with population label, flag and coordinates, through the converter and the
// population steps, as the reader runs them.
TEST(PopulationData, FromLayout0Rows) {
  // The store is prepared for the five rows below, two loci each, in layout 0.
  prepare_store(Slice{5, 2, 1, 2}, 0, 0);
  options.PopDataQ = 1;
  options.PopFlagQ = 1;
  options.IndivLocQ = 1;
  options.Model = 2;
  options.K_LOW = 2;
  allocate_population_arrays();
  sample.IndivID.assign(5, "");
  const char* rows[5] = {
      "ind_1 north 1 10.5 3.25 152 148 201 201",
      "ind_22 south 0 11.0 3.00 152 152 -9 203",
      "ind_3 -9 0 9.75 2.50 -9 -9 201 203",
      "ind_4 south 1 12.0 3.75 160 148 203 203",
      "ind_5 north 1 10.0 3.00 148 148 201 -9",
  };
  // Each row gives identifier, label, flag, two coordinates, then two alleles at each of two loci.
  for (int32_t i = 1; i <= 5; ++i) convertgtype0(rows[i - 1], i);
  assign_population_indices();
  check_population_data();
  // "ind_22" is the longest identifier at 6 characters. Individuals 1, 4 and 5 carry flag 1, which
  // gives the count of 3.
  EXPECT_EQ(sample.maxlenindivid, 6);
  EXPECT_EQ(sample.numpopflag1, 3);
  const int32_t sources[5] = {1, 0, 0, 2, 1};
  // Sources follow the first flagged appearance of each label: north is 1 and south is 2.
  // Individual 2 is unflagged and individual 3 has "-9", so both get 0.
  for (int32_t i = 1; i <= 5; ++i) EXPECT_EQ(sample.source(i), sources[i - 1]) << i;
  EXPECT_EQ(sample.PopID[0], "north");
  EXPECT_EQ(sample.PopID[1], "south");
  // Locus 1 names 152, 148 and 160 in first-seen order, so it has three alleles; "-9" is not an
  // allele.
  EXPECT_EQ(genotypes.numallele3(1), 3);
  // Individual 4 reads 160 148, ranks 3 and 2, and the expectations hold the lower rank in the
  // first slot.
  EXPECT_EQ(genotypes.indivgtype(1, 1, 4), 2);  // 160 148: ranks 3 and 2
  EXPECT_EQ(genotypes.indivgtype(2, 1, 4), 3);
}

}  // namespace
}  // namespace grelvantor
