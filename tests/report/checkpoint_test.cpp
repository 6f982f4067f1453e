/*
 * Tests the search checkpoint: writemidresult stores the search state as text in croutfile +
 * ".MidResult" and each individual's cluster as binary in ".MidResult1", and readmidresult returns
 * flag 1 with both restored only when the text file's sample size, K, loci, allele count, Scaling
 * and genotype check value match the current globals. On any mismatch or malformed value it
 * returns 0 and leaves the caller's variables and the partition unchanged. The fixture sets those
 * globals before each test; each test writes a checkpoint, alters a file or a global, then reads.
 */
#include "report/checkpoint.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "run/text.h"
#include "support/process.h"

namespace grelvantor::testing {
namespace {

// The check value SetUp installs; it is the last of the text file's fourteen lines, and the
// variants below show it is matched case-sensitively after surrounding blanks are trimmed.
constexpr const char* kCheckValue = "2:0123456789abcdef00000000deadbeef";
// The value of the same genotypes, blind to the order of the loci, that earlier versions wrote.
constexpr const char* kUnorderedCheckValue = "00000000000000050000000000000003";

// What a search passes to and gets from the checkpoint.
struct SearchState {
  // Fields follow the argument order of writemidresult and readmidresult, which is also their line
  // order in the text file after the five size lines.
  int32_t step = 0;
  double temperature = 0.0;
  std::array<int32_t, 2> failures{};
  int64_t iterate = 0;
  int32_t position = 0;
  int64_t successes = 0;
  std::array<double, 2> tpair{};
  int32_t layout = 0;
  // Defaulted equality compares every field, so one EXPECT_EQ checks a whole restored or untouched
  // state.
  bool operator==(const SearchState&) const = default;
};

// Five individuals in three clusters, 10 loci with 23 alleles, Scaling 1.
class Checkpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    options.numindiv = 5;
    options.cnumindiv = "5";
    options.NumLoci = 10;
    options.cnumloci = "10";
    options.Scaling = 1;
    options.idum = -7;
    genotypes.nallallelet = 23;
    genotypes.check_value = kCheckValue;
    genotypes.check_value_unordered = kUnorderedCheckValue;
    context.numpop = 3;
    context.cnumpop = "3";
    context.croutfile = (dir_ / "out_K_3_R_1").string();
    // Clusters 1, 2, 3, 3, 1 are what the 20-byte ids file expected in
    // FilesHoldTheStateAndThePartition encodes.
    set_partition({1, 2, 3, 3, 1});
  }

  static void set_partition(const std::vector<int32_t>& ids) {
    partition.ClusterID.resize(1, static_cast<int64_t>(ids.size()));
    // ClusterID is indexed from 1, so element i of the vector goes to position i + 1.
    for (size_t i = 0; i < ids.size(); ++i) partition.ClusterID(static_cast<int64_t>(i) + 1) = ids[i];
  }
  static std::vector<int32_t> current_partition() {
    return partition.ClusterID.vec();
  }

  static void write(const SearchState& s) {
    writemidresult(s.step, s.temperature, s.failures, s.iterate, s.position, s.successes, s.tpair,
                   s.layout);
  }
  // Reads into a state that starts as `into`; returns the flag.
  static int32_t read(SearchState& into) {
    // Starting at -1 means a read that never sets the flag matches neither expected value, 0 or 1.
    int32_t flag = -1;
    readmidresult(flag, into.step, into.temperature, into.failures, into.iterate, into.position,
                  into.successes, into.tpair, into.layout);
    return flag;
  }

  std::filesystem::path text_file() const { return context.croutfile + ".MidResult"; }
  std::filesystem::path ids_file() const { return context.croutfile + ".MidResult1"; }

  static SearchState sample_state() {
    // The temperature has nine significant digits so the written form 1.23456789E+01 shows the
    // full mantissa width.
    return {7, 12.3456789, {3, 4}, 123456789012LL, 17, 42, {0.5, -2.25e-3}, 1};
  }
  // A state no checkpoint holds, to see that a rejected read leaves the caller's values alone.
  static SearchState untouched() { return {-9, -9.0, {-9, -9}, -9, -9, -9, {-9.0, -9.0}, -9}; }

  TempDir dir_;
};

TEST_F(Checkpoint, FilesHoldTheStateAndThePartition) {
  write(sample_state());
  // Lines are individuals, K, loci, alleles, Scaling, then the search state, then the check value;
  // the failure pair and the tpair pair each share one line.
  EXPECT_EQ(read_file(text_file()),
            "5\n3\n10\n23\n1\n7\n1.23456789E+01\n3 4\n123456789012\n17\n42\n"
            "5.00000000E-01 -2.25000000E-03\n1\n2:0123456789abcdef00000000deadbeef\n");
  // Each cluster id is a four-byte little-endian integer; the explicit length 20 keeps the
  // embedded zero bytes that would otherwise end the literal.
  EXPECT_EQ(read_file(ids_file()), std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00"
                                               "\x03\x00\x00\x00\x01\x00\x00\x00",
                                               20));
  // The write must leave no file with a .tmp extension in the output directory.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << "temporary file left: " << entry.path();
  }
}

TEST_F(Checkpoint, ReadRestoresEveryFieldAndThePartition) {
  const SearchState saved = sample_state();
  write(saved);
  set_partition({3, 3, 3, 3, 3});
  options.idum = 12345;  // another seed still resumes: the seed is not part of the data
  SearchState got = untouched();
  EXPECT_EQ(read(got), 1);
  EXPECT_EQ(got, saved);
  EXPECT_EQ(current_partition(), (std::vector<int32_t>{1, 2, 3, 3, 1}));

  // A rewrite replaces the pair whole.
  SearchState later = saved;
  later.step = 200;
  later.position = 1;
  later.temperature = 1e-150;  // a three-digit exponent is written without its letter
  set_partition({2, 2, 1, 1, 3});
  write(later);
  EXPECT_NE(read_file(text_file()).find("\n1.00000000-150\n"), std::string::npos);
  set_partition({1, 1, 1, 1, 1});
  got = untouched();
  EXPECT_EQ(read(got), 1);
  EXPECT_EQ(got, later);
  EXPECT_EQ(current_partition(), (std::vector<int32_t>{2, 2, 1, 1, 3}));
}

TEST_F(Checkpoint, ADifferentDataSetStartsAfresh) {
  write(sample_state());
  struct Case {
    const char* what;
    int32_t* member;
    int32_t other;
  };
  // Each case changes one of the five header quantities to a value the file does not hold; the old
  // value is restored afterwards so every case differs in that one field only.
  const Case cases[] = {
      {"individuals", &options.numindiv, 6}, {"K", &context.numpop, 4},
      {"loci", &options.NumLoci, 11},       {"alleles", &genotypes.nallallelet, 24},
      {"Scaling", &options.Scaling, 2},
  };
  for (const Case& c : cases) {
    const int32_t kept = *c.member;
    *c.member = c.other;
    set_partition({1, 1, 2, 2, 2});
    SearchState got = untouched();
    EXPECT_EQ(read(got), 0) << c.what;
    // A rejected read must not have written even part of the state into the caller's variables.
    EXPECT_EQ(got, untouched()) << c.what;
    EXPECT_EQ(current_partition(), (std::vector<int32_t>{1, 1, 2, 2, 2})) << c.what;
    *c.member = kept;
  }
}

// Text files as the free-format reader meets them: the valid checkpoint with one change.
TEST_F(Checkpoint, TextFileVariants) {
  // Same text as FilesHoldTheStateAndThePartition expects, used as the base that each case edits.
  const std::string good =
      "5\n3\n10\n23\n1\n7\n1.23456789E+01\n3 4\n123456789012\n17\n42\n"
      "5.00000000E-01 -2.25000000E-03\n1\n2:0123456789abcdef00000000deadbeef\n";
  write(sample_state());
  struct Case {
    const char* what;
    std::string from, to;  // replace the first `from` by `to`
    int32_t flag;
  };
  const std::vector<Case> cases = {
      {"as written", "", "", 1},
      {"commas and trailing text", "3 4\n", "3,4, and more\n", 1},
      {"pair continued on the next line", "3 4\n", "3\n4\n", 1},
      {"blanks around values", "\n17\n", "\n   17   \n", 1},
      {"exponent letter D", "1.23456789E+01", "1.23456789D+01", 1},
      // A checkpoint of an earlier version has no check value of its genotypes.
      {"thirteen lines", "\n2:0123456789abcdef00000000deadbeef\n", "\n", 1},
      {"twelve lines", "\n1\n2:0123456789abcdef00000000deadbeef\n", "\n", 0},
      {"genotypes of another check value", "deadbeef\n", "deadbeee\n", 0},
      {"check value in capitals", "deadbeef\n", "DEADBEEF\n", 0},
      {"blanks around the check value", "\n2:0123456789abcdef00000000deadbeef\n",
       "\n\t2:0123456789abcdef00000000deadbeef \r\n", 1},
      // An earlier version wrote the value blind to the order of the loci: it is compared as such.
      {"the earlier form of these genotypes' value", "2:0123456789abcdef00000000deadbeef",
       kUnorderedCheckValue, 1},
      {"the earlier form of another value", "2:0123456789abcdef00000000deadbeef",
       "0123456789abcdef00000000deadbeef", 0},
      // A present line without a value is another value, not a file of an earlier version.
      {"an empty 14th line", "2:0123456789abcdef00000000deadbeef\n", "\n", 0},
      {"a blank 14th line", "2:0123456789abcdef00000000deadbeef\n", "  \n", 0},
      {"the value on a 15th line", "2:0123456789abcdef", "\n2:0123456789abcdef", 0},
      {"empty file", good, "", 0},
      {"letters for the temperature", "1.23456789E+01", "warm", 0},
      {"real for an integer", "\n17\n", "\n17.0\n", 0},
      {"integer beyond 32 bits", "\n17\n", "\n2147483648\n", 0},
      {"infinite temperature", "1.23456789E+01", "1E+999", 0},
      {"step beyond the limit", "\n1\n7\n", "\n1\n201\n", 0},
      {"negative step", "\n1\n7\n", "\n1\n-1\n", 0},
      {"position 0", "\n17\n", "\n0\n", 0},
      {"negative failures", "3 4\n", "-3 4\n", 0},
      {"negative iterate", "123456789012", "-1", 0},
      {"unknown layout", "-2.25000000E-03\n1\n", "-2.25000000E-03\n2\n", 0},
      {"zero temperature", "1.23456789E+01", "0.0", 0},
      {"negative temperature", "1.23456789E+01", "-1.5", 0},
      {"move count at the top of 64 bits", "123456789012", "9223372036854775807", 0},
      {"move count just beyond 2^53", "123456789012", "9007199254740993", 0},
      {"more kept moves than moves", "\n17\n42\n", "\n17\n123456789014\n", 0},
      {"failures at the top of 32 bits", "3 4\n", "2147483647 4\n", 0},
      {"position at the top of 32 bits", "\n17\n", "\n2147483647\n", 0},
  };
  for (const Case& c : cases) {
    std::string text = good;
    if (!c.from.empty()) {
      // rfind takes the last occurrence; for "empty file" from is the whole text, so the file
      // becomes empty.
      const size_t at = text.rfind(c.from);
      ASSERT_NE(at, std::string::npos) << c.what;
      text.replace(at, c.from.size(), c.to);
    }
    write_file(text_file(), text);
    // An all-2 partition differs from the saved one, so a rejected read visibly leaves it alone.
    set_partition({2, 2, 2, 2, 2});
    SearchState got = untouched();
    EXPECT_EQ(read(got), c.flag) << c.what;
    if (c.flag == 0) {
      EXPECT_EQ(got, untouched()) << c.what;
      EXPECT_EQ(current_partition(), (std::vector<int32_t>(5, 2))) << c.what;
    } else {
      // Accepted variants must still parse to exactly the sample state, so commas, line breaks, D
      // exponents and blanks change no value.
      EXPECT_EQ(got, sample_state()) << c.what;
    }
  }
}

TEST_F(Checkpoint, PartitionFileVariants) {
  write(sample_state());
  const std::string good = read_file(ids_file());
  struct Case {
    const char* what;
    std::string bytes;
    int32_t flag;
  };
  // Only the first N = 5 ids are read, so extra bytes are accepted, while a short file or any id
  // outside 1..K, with K = 3, is refused.
  const std::vector<Case> cases = {
      {"one byte short", good.substr(0, good.size() - 1), 0},
      {"empty", "", 0},
      {"longer: the first N values count", good + std::string("\x07\x00\x00\x00", 4), 1},
      {"cluster 0", std::string("\x00\x00\x00\x00", 4) + good.substr(4), 0},
      {"cluster above K", good.substr(0, 16) + std::string("\x04\x00\x00\x00", 4), 0},
      {"negative cluster", std::string("\xff\xff\xff\xff", 4) + good.substr(4), 0},
  };
  for (const Case& c : cases) {
    write_file(ids_file(), c.bytes);
    set_partition({2, 2, 2, 2, 2});
    SearchState got = untouched();
    EXPECT_EQ(read(got), c.flag) << c.what;
    // Acceptance restores the saved partition; refusal keeps the all-2 one.
    EXPECT_EQ(current_partition(), c.flag == 1 ? (std::vector<int32_t>{1, 2, 3, 3, 1})
                                               : std::vector<int32_t>(5, 2))
        << c.what;
  }
  // Without the ids file the valid text file alone must yield flag 0.
  std::filesystem::remove(ids_file());
  SearchState got = untouched();
  EXPECT_EQ(read(got), 0);  // the text file alone is no checkpoint
  EXPECT_EQ(got, untouched());
}

TEST_F(Checkpoint, NoCheckpointAndUnwritableDirectory) {
  SearchState got = untouched();
  // No checkpoint files exist yet in the fresh directory.
  EXPECT_EQ(read(got), 0);
  EXPECT_EQ(got, untouched());

  // The parent directory does not exist, so the write cannot create either file.
  context.croutfile = (dir_ / "missing_dir" / "run").string();
  ::testing::internal::CaptureStdout();
  write(sample_state());
  const std::string out = ::testing::internal::GetCapturedStdout();
  // A failed write only warns on standard output instead of stopping, and the later read still
  // finds no checkpoint.
  EXPECT_NE(out.find("Warning: the checkpoint could not be written to "), std::string::npos);
  EXPECT_EQ(read(got), 0);
}

}  // namespace
}  // namespace grelvantor::testing
