// The text layouts read by ReadData on 1, 2 and 3 processes: every process converts its own
// slice, and the figures of the whole data (folded loci, name counts, allele statistics, the
// population indices) agree on all of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "genotype/genotype.h"
#include "multi_allelic_sample.h"
#include "reader_fixture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::configure_reader;

// A directory shared by all processes (rank 0 names it, everyone uses it), removed at the end.
struct SharedTextDir {
  std::filesystem::path path;
  SharedTextDir() {
    std::vector<int32_t> id = {static_cast<int32_t>(::getpid())};
    par_broadcast(std::span<int32_t>(id));
    path = std::filesystem::temp_directory_path() / ("grelvantor_text_mpi_" + std::to_string(id[0]));
    if (par_rank() == 0) std::filesystem::create_directories(path);
    par_barrier();
  }
  ~SharedTextDir() {
    par_barrier();
    if (par_rank() == 0) std::filesystem::remove_all(path);
  }
};

class TextLayoutCollective : public testing::ReaderTest {};

TEST_F(TextLayoutCollective, SnpSampleInLayouts0To2OverProcesses) {
  testing::SimSpec spec;
  spec.numindiv = 17;
  spec.numloci = 53;
  spec.monomorphic = 0.2;
  spec.seed = 13;
  const testing::SimSample s = testing::simulate_snp_sample(spec);
  const std::vector<uint8_t> codes0 = testing::layout0_codes(s);
  SharedTextDir dir;
  if (par_rank() == 0) {
    testing::write_layout0(s, dir.path / "g0.txt");
    testing::write_layout1(s, dir.path / "g1.txt");
    testing::write_layout2(s, dir.path / "g2.txt");
  }
  par_barrier();
  for (int form : {0, 1, 2}) {
    SCOPED_TRACE(::testing::Message() << "layout " << form << " on " << par_size() << " processes");
    configure_reader(form, s.numindiv, s.numloci, dir.path / ("g" + std::to_string(form) + ".txt"),
                     dir.path);
    ::testing::internal::CaptureStdout();
    ReadData();
    ::testing::internal::GetCapturedStdout();
    testing::expect_store_matches(s, form == 0 ? codes0 : s.codes);
    int64_t mono = 0;
    for (int64_t l = 1; l <= s.numloci; ++l) mono += s.polymorphic(l) ? 0 : 1;
    EXPECT_EQ(genotypes.markers(4), mono);
    EXPECT_EQ(genotypes.markers(3), 2 * s.numloci - mono);
    par_barrier();
  }
}

TEST_F(TextLayoutCollective, MultiAllelicLayout0OverProcesses) {
  const int32_t n = 70;
  const testing::MultiAllelicSample m = testing::multi_allelic_sample(n);
  SharedTextDir dir;
  if (par_rank() == 0) testing::write_file(dir.path / "m.txt", m.text);
  par_barrier();
  configure_reader(0, n, 4, dir.path / "m.txt", dir.path);
  options.AllSNP = 0;
  options.PopDataQ = 1;
  options.PopFlagQ = 1;
  options.IndivLocQ = 1;
  options.K_LOW = 2;
  ::testing::internal::CaptureStdout();
  ReadData();
  ::testing::internal::GetCapturedStdout();

  // The same on every process: the folded locus, the name counts of all loci (gathered when
  // there is more than one process), the statistics of the allele counts 6, 127, 0 and 1.
  EXPECT_EQ(genotypes.nlocus128, 1);
  EXPECT_EQ(genotypes.locus128, std::vector<int32_t>{2});
  if (par_size() > 1) {
    ASSERT_EQ(genotypes.numallele3.lo(), 1);
    ASSERT_EQ(genotypes.numallele3.hi(), 4);
    EXPECT_EQ(genotypes.numallele3(1), 6);
    EXPECT_EQ(genotypes.numallele3(2), 2 * n);
    EXPECT_EQ(genotypes.numallele3(3), 0);
    EXPECT_EQ(genotypes.numallele3(4), 1);
  }
  EXPECT_EQ(genotypes.markers(1), 0);
  EXPECT_EQ(genotypes.markers(2), 127);
  EXPECT_EQ(genotypes.markers(3), 6 + 127 + 0 + 1);
  EXPECT_EQ(genotypes.markers(4), 2);
  for (int32_t i = 1; i <= n; ++i) EXPECT_EQ(sample.source(i), testing::population_of(i)) << i;
  // Each process's own loci: the folded indices of locus 2, the one allele of locus 4.
  const bool has2 = layout.mkl1 <= 2 && 2 <= layout.mkl2;
  const bool has4 = layout.mkl1 <= 4 && 4 <= layout.mkl2;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t high = std::max(testing::fold(2 * i - 1), testing::fold(2 * i));
    if (has2) {
      EXPECT_EQ(genotypes.indivgtype(2, 2, i), high) << i;
    }
    if (has4) {
      EXPECT_EQ(genotypes.indivgtype(1, 4, i), 1) << i;
    }
  }
}

// Full genotype lines for the short-line cases: `width` characters of 0, 1, 2 and 9 (missing),
// a different pattern on each line.
std::string full_line(int64_t width, int64_t seed) {
  std::string line(static_cast<size_t>(width), ' ');
  for (int64_t k = 0; k < width; ++k) line[static_cast<size_t>(k)] = "0129"[(k * 7 + seed * 3) % 4];
  return line;
}

// Layout 1 (label lines "I<i>", then label_tail) or layout 2 (a line of labels): the full lines
// of N individuals at L loci, with the genotype lines in `lines` (by individual or locus) as
// given instead.
std::string layout1_text(int32_t N, int32_t L, const std::map<int64_t, std::string>& lines,
                         const std::string& label_tail = "") {
  std::string text;
  for (int64_t i = 1; i <= N; ++i) {
    const auto given = lines.find(i);
    text += "I" + std::to_string(i) + label_tail + "\n" +
            (given != lines.end() ? given->second : full_line(L, i)) + "\n";
  }
  return text;
}
std::string layout2_text(int32_t N, int32_t L, const std::map<int64_t, std::string>& lines) {
  std::string text;
  for (int64_t i = 1; i <= N; ++i) text += (i > 1 ? " I" : "I") + std::to_string(i);
  text += "\n";
  for (int64_t l = 1; l <= L; ++l) {
    const auto given = lines.find(l);
    text += (given != lines.end() ? given->second : full_line(N, l)) + "\n";
  }
  return text;
}

// Genotype lines shorter than the loci (layout 1) or individuals (layout 2) asked for are read
// as they stand and named once, in the same words on 1, 2 and 3 processes. With 3 processes
// layout 1's 20 loci are split 7, 7, 6, and layout 2's 40 locus lines 14, 13, 13: its short
// lines of loci 2, 10, 15, 20, 27, 30, 33 and 38 lie in the slices of all three processes.
TEST_F(TextLayoutCollective, ShortGenotypeLinesAreNamedOnceAlikeOnEveryProcessCount) {
  SharedTextDir dir;
  const std::string file = (dir.path / "short.txt").string();
  const std::string head1 = "Warning: some genotype lines of " + file +
                            " hold fewer characters than the 20 loci asked for; the loci they "
                            "lack are read as missing genotypes:\n";
  const std::string head2 = "Warning: some locus lines of " + file +
                            " hold fewer characters than the 6 individuals asked for; the "
                            "individuals they lack are read as missing genotypes:\n";
  std::string crlf = layout1_text(5, 20, {{3, full_line(20, 3) + "  \t"}});
  for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
    crlf.insert(at, "\r");
  }
  std::string truncated = layout1_text(5, 20, {});
  truncated.resize(truncated.size() - 8);  // the last line keeps 13 of its 20 characters
  std::map<int64_t, std::string> short_loci;
  for (int64_t l : {2, 10, 15, 20, 27, 30, 33, 38}) short_loci[l] = full_line(l % 6, l);
  std::map<int64_t, std::string> every_line;
  for (int64_t i = 1; i <= 7; ++i) every_line[i] = full_line(18, i);

  struct Case {
    const char* what;
    int form;
    int32_t N, L;
    bool popdata;         // layout 1: label lines as records (individual 1's line unchecked)
    std::string content;
    std::string warning;  // the lines after "Finished reading ..."; empty: no message
  };
  const std::vector<Case> cases = {
      {"layout 1, full lines: blanks inside and after, CRLF ends", 1, 5, 20, false,
       layout1_text(5, 20, {{2, "0 1 2 0 1 2 0 1 2 0 "}, {4, full_line(20, 4) + "   "}}) +
           "\n\n",
       ""},
      {"layout 1, full lines with CRLF ends and a tab", 1, 5, 20, false, crlf, ""},
      {"layout 2, full lines", 2, 6, 40, false, layout2_text(6, 40, {{7, "2 2 2 "}}), ""},
      {"layout 1, a short line in the middle and an empty one", 1, 5, 20, false,
       layout1_text(5, 20, {{2, "0120012001"}, {4, ""}}),
       head1 + "  line 4, individual 2: 10 characters of 20\n"
               "  line 8, individual 4: 0 characters of 20\n"
               "  Short lines in all: 2.\n"},
      {"layout 1, the last line cut off by the file's end", 1, 5, 20, false, truncated,
       head1 + "  line 10, individual 5: 13 characters of 20\n  Short lines in all: 1.\n"},
      {"layout 1 with population labels, LOC beyond every line", 1, 7, 20, true,
       layout1_text(7, 20, every_line, " P"),
       head1 + "  line 2, individual 1: 18 characters of 20\n"
               "  line 4, individual 2: 18 characters of 20\n"
               "  line 6, individual 3: 18 characters of 20\n"
               "  line 8, individual 4: 18 characters of 20\n"
               "  line 10, individual 5: 18 characters of 20\n"
               "  Short lines in all: 7, the first 5 named above.\n"},
      {"layout 2, an emptied locus line", 2, 6, 40, false, layout2_text(6, 40, {{35, ""}}),
       head2 + "  line 36, locus 35: 0 characters of 6\n  Short lines in all: 1.\n"},
      {"layout 2, short lines on every process", 2, 6, 40, false, layout2_text(6, 40, short_loci),
       head2 + "  line 3, locus 2: 2 characters of 6\n"
               "  line 11, locus 10: 4 characters of 6\n"
               "  line 16, locus 15: 3 characters of 6\n"
               "  line 21, locus 20: 2 characters of 6\n"
               "  line 28, locus 27: 3 characters of 6\n"
               "  Short lines in all: 8, the first 5 named above.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " on " << par_size() << " processes");
    if (par_rank() == 0) testing::write_file(dir.path / "short.txt", c.content);
    par_barrier();
    configure_reader(c.form, c.N, c.L, dir.path / "short.txt", dir.path);
    options.PopDataQ = c.popdata ? 1 : 0;
    ::testing::internal::CaptureStdout();
    ReadData();
    const std::string screen = ::testing::internal::GetCapturedStdout();
    if (par_rank() == 0) {
      const std::string finished = " individuals at " + std::to_string(c.L) + " loci.\n";
      const size_t at = screen.find(finished);
      ASSERT_NE(at, std::string::npos) << screen;
      EXPECT_EQ(screen.substr(at + finished.size(), c.warning.size()), c.warning);
      EXPECT_EQ(screen.find("Warning: some") == std::string::npos, c.warning.empty()) << screen;
    } else {
      EXPECT_EQ(screen, "");
    }
    par_barrier();
  }
}

}  // namespace
}  // namespace grelvantor
