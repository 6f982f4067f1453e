// One simulated sample written in all six genotype file layouts, each read by ReadData in a
// fresh process (the read probe) for whole and partial slices: the store must hold the known
// genotypes of the polymorphic loci, compacted, and the layout's labels. And short genotype lines
// of layouts 1 and 2 in runs of the programs, serial and MPI.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/startup_fixture.h"
#include "support/process.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {
namespace {

struct ProbeResult {
  int mkl1 = 0, mkl2 = 0, mkl3 = 0;
  std::string numallele2;
  std::vector<int> snploc;
  std::vector<std::string> codes;   // [i - 1]: digits of slots mkl1..mkl2
  std::vector<std::string> labels;  // [i - 1]
};

ProbeResult parse_probe(const std::string& out) {
  ProbeResult r;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "@slice") {
      words >> r.mkl1 >> r.mkl2 >> r.mkl3;
    } else if (key == "@numallele2") {
      words >> r.numallele2;
    } else if (key == "@snploc") {
      int l;
      while (words >> l) r.snploc.push_back(l);
    } else if (key == "@codes") {
      int i;
      std::string digits;
      words >> i >> digits;
      r.codes.push_back(digits);
    } else if (key == "@label") {
      int i;
      std::string label;
      words >> i;
      std::getline(words, label);
      r.labels.push_back(label.empty() ? label : label.substr(1));
    }
  }
  return r;
}

// 40 x 2500 genotypes: at least 100000, so the reader does not pause after its summary.
SimSample forty_by_2500(double monomorphic, uint64_t seed) {
  SimSpec spec;
  spec.numindiv = 40;
  spec.numloci = 2500;
  spec.monomorphic = monomorphic;
  spec.seed = seed;
  return simulate_snp_sample(spec);
}

TEST(ReaderLayouts, EveryLayoutAndSliceHoldsTheKnownGenotypes) {
  const std::string probe = env_path("GRELVANTOR_READ_PROBE");
  if (probe.empty()) GTEST_SKIP() << "read probe not built";
  const SimSample s = forty_by_2500(0.15, 3);
  TempDir dir;
  const std::vector<std::string> files = {"s.0.txt", "s.1.txt", "s.2.txt", "s.3.bin", "s.ped", "s.bed"};
  write_layout0(s, dir / files[0]);
  write_layout1(s, dir / files[1]);
  write_layout2(s, dir / files[2]);
  write_layout3(s, dir / files[3]);
  write_ped(s, dir / files[4]);
  write_bed(s, dir / files[5]);
  const std::vector<uint8_t> codes0 = layout0_codes(s);

  for (int form : {3, 4, 5, 0, 1, 2}) {
    const std::vector<uint8_t>& codes = form == 0 ? codes0 : s.codes;
    for (const auto& [rank, size] : std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {0, 3}, {2, 3}}) {
      SCOPED_TRACE(::testing::Message() << "layout " << form << " slice " << rank << "/" << size);
      const auto result = run_process({probe, std::to_string(form), std::to_string(s.numindiv),
                                       std::to_string(s.numloci), (dir / files[static_cast<size_t>(form)]).string(),
                                       dir.path().string(), std::to_string(rank), std::to_string(size)});
      ASSERT_EQ(result.status, 0) << result.out << result.err;
      const ProbeResult r = parse_probe(result.out);
      int64_t polymorphic = 0;
      for (int l = r.mkl1; l <= r.mkl3; ++l) polymorphic += s.polymorphic(l) ? 1 : 0;
      ASSERT_GT(polymorphic, 0);
      EXPECT_EQ(r.mkl2 - r.mkl1 + 1, polymorphic);
      for (int l = r.mkl1; l <= r.mkl3; ++l) {
        EXPECT_EQ(r.numallele2[static_cast<size_t>(l - r.mkl1)] == '2', s.polymorphic(l)) << "locus " << l;
      }
      ASSERT_EQ(r.codes.size(), static_cast<size_t>(s.numindiv));
      for (int i = 1; i <= s.numindiv; ++i) {
        for (int slot = r.mkl1; slot <= r.mkl2; ++slot) {
          const int locus = r.snploc[static_cast<size_t>(slot - r.mkl1)];
          ASSERT_EQ(r.codes[static_cast<size_t>(i - 1)][static_cast<size_t>(slot - r.mkl1)] - '0',
                    codes[static_cast<size_t>((i - 1) * s.numloci + (locus - 1))])
              << "individual " << i << " slot " << slot << " locus " << locus;
        }
      }
      ASSERT_EQ(r.labels.size(), static_cast<size_t>(s.numindiv));
      const bool numbered = form == 3 || form == 5;
      EXPECT_EQ(r.labels[4], numbered ? "X5" : "Ind5");
    }
  }
}

// The block of the short-line warning on a program's screen, from "Warning: some" to the line
// that counts the short lines; empty when there is none.
std::string short_line_warning(const std::string& screen) {
  const size_t first = screen.find("Warning: some");
  if (first == std::string::npos) return {};
  const size_t count = screen.find("  Short lines in all: ", first);
  if (count == std::string::npos) return screen.substr(first);
  return screen.substr(first, screen.find('\n', count) + 1 - first);
}

// Label, #Hom, #Het and #Mis of each row of the result file's table of individuals.
std::vector<std::string> individual_counts(const std::string& report) {
  std::vector<std::string> rows;
  bool in_table = false;
  for (const std::string& line : lines_of(report)) {
    if (line.find("Label #Hom #Het #Mis") != std::string::npos) {
      in_table = true;
    } else if (in_table && line.empty()) {
      break;
    } else if (in_table) {
      std::istringstream words(line);
      std::string label, hom, het, mis;
      words >> label >> hom >> het >> mis;
      rows.push_back(label + " " + hom + " " + het + " " + mis);
    }
  }
  return rows;
}

// Genotype lines that are cut off, emptied or end the file early are read as missing genotypes,
// as if blanks filled them, and named once on the screen: the same results as the file whose
// short lines are filled with blanks (which gives no message), and the same message and
// results serially and on 2 and 3 processes of either MPI program.
TEST(ReaderLayouts, ShortLinesAreNamedAlikeSeriallyAndUnderMpi) {
  const std::string serial = program_path("serial");
  if (serial.empty()) GTEST_SKIP() << "serial program not built";
  const SimSample s = forty_by_2500(0.1, 5);
  TempDir source;
  write_layout1(s, source / "full.1.txt");
  write_layout2(s, source / "full.2.txt");

  struct Form {
    int form;
    std::map<size_t, size_t> cuts;  // line index (from 0) -> characters kept
    std::string head;
    std::vector<std::string> named;
    std::string count;
  };
  const std::vector<Form> forms = {
      {1, {{3, 10}, {13, 0}, {79, 2000}},
       "Warning: some genotype lines of geno.txt hold fewer characters than the 2500 loci asked "
       "for; the loci they lack are read as missing genotypes:",
       {"  line 4, individual 2: 10 characters of 2500",
        "  line 14, individual 7: 0 characters of 2500",
        "  line 80, individual 40: 2000 characters of 2500"},
       "  Short lines in all: 3."},
      {2, {{100, 0}, {1500, 25}, {2500, 30}},
       "Warning: some locus lines of geno.txt hold fewer characters than the 40 individuals asked "
       "for; the individuals they lack are read as missing genotypes:",
       {"  line 101, locus 100: 0 characters of 40",
        "  line 1501, locus 1500: 25 characters of 40",
        "  line 2501, locus 2500: 30 characters of 40"},
       "  Short lines in all: 3."},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(::testing::Message() << "layout " << f.form);
    const std::string name = "full." + std::to_string(f.form) + ".txt";
    const std::vector<std::string> lines = lines_of(read_file(source / name));
    std::string filled, cut;
    for (size_t k = 0; k < lines.size(); ++k) {
      const auto c = f.cuts.find(k);
      const bool last = k + 1 == lines.size();
      if (c == f.cuts.end()) {
        filled += lines[k] + "\n";
        cut += lines[k] + "\n";
        continue;
      }
      const std::string kept = lines[k].substr(0, c->second);
      filled += kept + std::string(lines[k].size() - kept.size(), ' ') + "\n";
      cut += kept + (last ? "" : "\n");  // the last line ends the file without a line end
    }
    const std::string parameters = parameter_text({{1, "40"}, {2, "2500"}, {3, "1"}, {9, "1"},
                                                   {10, "1"}, {20, std::to_string(f.form)}});

    struct Outcome {
      std::string warning, q;
      std::vector<std::string> counts;
    };
    auto run = [&](const std::string& genotypes, const std::vector<std::string>& launcher,
                   const std::string& program) {
      TempDir dir;
      write_file(dir / "run.par", parameters);
      write_file(dir / "geno.txt", genotypes);
      std::vector<std::string> command = launcher;
      command.push_back(program);
      if (!launcher.empty()) command.insert(command.end(), {"MPI:1", "OMP:1"});
      command.push_back("INP:run.par");
      const ProcessResult r = run_process(command, dir.path(), 600);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      return Outcome{short_line_warning(r.out), read_file(dir / "out_K_1_R_1.Q"),
                     individual_counts(read_file(dir / "out_K_1_R_1"))};
    };

    const Outcome full = run(filled, {}, serial);
    EXPECT_EQ(full.warning, "");
    ASSERT_EQ(full.counts.size(), 40u);
    const Outcome one = run(cut, {}, serial);
    const std::vector<std::string> warning = lines_of(one.warning);
    ASSERT_EQ(warning.size(), 5u) << one.warning;
    EXPECT_EQ(warning[0], f.head);
    EXPECT_EQ(std::vector<std::string>(warning.begin() + 1, warning.begin() + 4), f.named);
    EXPECT_EQ(warning[4], f.count);
    EXPECT_EQ(one.q, full.q);
    EXPECT_EQ(one.counts, full.counts);

    for (const char* flavour : {"mpich", "openmpi"}) {
      const std::string program = program_path(flavour);
      if (program.empty()) continue;
      for (int processes : {2, 3}) {
        if (mpi_too_slow_here(flavour, processes)) continue;
        SCOPED_TRACE(::testing::Message() << flavour << " on " << processes << " processes");
        const Outcome many = run(cut, mpiexec_words(flavour, processes), program);
        EXPECT_EQ(many.warning, one.warning);
        EXPECT_EQ(many.q, full.q);
        EXPECT_EQ(many.counts, full.counts);
      }
    }
  }
}

}  // namespace
}  // namespace grelvantor::testing
