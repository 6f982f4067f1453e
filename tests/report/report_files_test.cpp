// The files around the result file: the part files of the processes (allele frequencies written
// by wrtallelefre, locus F-statistics), their merge into the report and its checks, and every
// write that fails (a full disk, through the test seam of the output files): the run stops with a
// message naming the file, and nothing is left under the result file's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "report/report_fixture.h"
#include "report/report_sections.h"

namespace grelvantor::testing {
namespace {

namespace fs = std::filesystem;

const std::string kDiskFull = "!\nThe disk may be full. No result file of this run is left in place.";

class ReportFiles : public ReportFixture {
 protected:
  // Output on a fresh report, expected to stop; returns the stop.
  FatalStop failed_report() {
    CaptureFatal capture;
    FatalStop stop;
    bool stopped = false;
    ::testing::internal::CaptureStdout();
    {
      OutputFile report(context.croutfile);
      report.write("BANNER\n");
      try {
        Output(report, 1, 5, -1.0);
        report.commit();
      } catch (const FatalStopError& e) {
        stop = e.stop;
        stopped = true;
      }
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(stopped);
    return stop;
  }

  // Nothing under the result file's name and no temporary file left behind.
  void expect_no_report() const {
    EXPECT_FALSE(fs::exists(context.croutfile));
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    }
  }

  // The part files of `processes` processes, each holding its even share of the loci, written
  // as every process writes them; the records then describe process 0 of that many.
  void write_part_files(int32_t processes) {
    for (int32_t p = 0; p < processes; ++p) {
      const auto slice = even_slice(kLoci, p, processes);
      load_fixture_slice(slice[0], slice[1]);
      layout.threadid = p;
      write_file(context.croutfile + ".F." + itod(p), fixture_locus_f_text());
      ::testing::internal::CaptureStdout();
      wrtallelefre(context.croutfile + ".Freq." + itod(p));
      ::testing::internal::GetCapturedStdout();
    }
    layout.threadid = 0;
    layout.numthreads = processes;
  }

  // The sections merged from part files: from the locus F-statistics title to the end.
  static std::string merged_sections(const std::string& report) {
    return report.substr(report.find("\n\n\n------------------------------------\nLocus specific"));
  }
};

TEST_F(ReportFiles, ThreeProcessesGiveTheSectionsOfOne) {
  write_locus_f_part_file();
  const std::string one = merged_sections(write_report());

  write_part_files(3);
  const std::string three = merged_sections(write_report());
  EXPECT_EQ(three, one);
  for (int32_t p = 0; p < 3; ++p) {
    EXPECT_FALSE(fs::exists(context.croutfile + ".F." + itod(p))) << p;
    EXPECT_FALSE(fs::exists(context.croutfile + ".Freq." + itod(p))) << p;
  }
}

// A part file replaces a file of that name left by an interrupted attempt.
TEST_F(ReportFiles, AlleleFrequencyPartFileIsWrittenWhole) {
  write_file(context.croutfile + ".Freq.0", "left over\n");
  ::testing::internal::CaptureStdout();
  wrtallelefre(context.croutfile + ".Freq.0");
  const std::string screen = ::testing::internal::GetCapturedStdout();
  const std::string text = read_file(context.croutfile + ".Freq.0");
  EXPECT_EQ(text.substr(0, 42), "\nLocus 1: 2 alleles, 4.000% missing data\n1");
  EXPECT_EQ(text.find("left over"), std::string::npos);
  EXPECT_EQ(screen, "\nWriting to file, allele frequency, Locus:\n\r1\r  Finished for locus 1 ~ 40\n");
}

// Allele-coded data: allele names of the locus, half-missing genotypes counted by their copies,
// a locus of one allele with frequency 1; the one-byte genotype codes give the same counts.
TEST_F(ReportFiles, AlleleCodedBlocks) {
  context.numpop = 2;
  options.AllSNP = 0;
  options.numindiv = 4;
  layout.mkl1 = 1;
  layout.mkl2 = layout.mkl3 = 2;
  GenotypeStore& g = genotypes;
  g = GenotypeStore{};
  g.numallele2.resize(1, 2);
  g.numallele2(1) = 3;
  g.numallele2(2) = 1;
  g.alleleloc.resize(0, 2);
  g.alleleloc(1) = 3;
  g.alleleloc(2) = 4;
  g.nallallele = 4;
  g.rawalleleid = {{{'A', ' ', ' '}, {'C', 'T', ' '}, {'G', 'G', 'G'}}, {{'T', ' ', ' '}}};
  g.indivgtype.resize(1, 2, 1, 2, 1, 4);
  const int8_t pairs[2][4][2] = {{{1, 2}, {0, 3}, {2, 2}, {0, 0}}, {{1, 1}, {1, 1}, {1, 1}, {0, 0}}};
  for (int l = 1; l <= 2; ++l) {
    for (int i = 1; i <= 4; ++i) {
      g.indivgtype(1, l, i) = pairs[l - 1][i - 1][0];
      g.indivgtype(2, l, i) = pairs[l - 1][i - 1][1];
    }
  }
  admixture.allelefre.resize(1, 4, 1, 2);
  const double f[4][2] = {{0.2, 0.5}, {0.3, 0.25}, {0.5, 0.25}, {1.0, 1.0}};
  for (int a = 1; a <= 4; ++a) {
    for (int k = 1; k <= 2; ++k) admixture.allelefre(a, k) = f[a - 1][k - 1];
  }
  const std::string expected =
      "\nLocus 1: 3 alleles, 37.500% missing data\n"
      "A 0.200 0.500 0.350\n"
      "CT 0.300 0.250 0.275\n"
      "GGG 0.500 0.250 0.375\n"
      "\nLocus 2: 1 allele, 25.000% missing data\n"
      "T 1.000 1.000 1.000\n";
  for (const bool codes : {false, true}) {
    if (codes) {
      // Codes: -128 missing, -127 (1,1), -126 (1,2), -125 (0,3), -124 (2,2).
      g.gtypeidx.resize(1, 2, -128, -124);
      const int8_t table[5][2] = {{0, 0}, {1, 1}, {1, 2}, {0, 3}, {2, 2}};
      for (int c = 0; c < 5; ++c) {
        g.gtypeidx(1, c - 128) = table[c][0];
        g.gtypeidx(2, c - 128) = table[c][1];
      }
      g.indivgtype3l.resize(1, 4, 1, 2);
      const int8_t codes3l[2][4] = {{-126, -125, -124, -128}, {-127, -127, -127, -128}};
      for (int l = 1; l <= 2; ++l) {
        for (int i = 1; i <= 4; ++i) g.indivgtype3l(i, l) = codes3l[l - 1][i - 1];
      }
      g.indivgtype.clear();
    }
    std::string text;
    ::testing::internal::CaptureStdout();
    write_frequency_blocks([&text](std::string_view piece) { text += piece; });
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, expected) << (codes ? "one-byte codes" : "allele pairs");
  }
}

// Layout 0 names the two alleles of every SNP locus itself.
TEST_F(ReportFiles, LayoutZeroSnpNamesComeFromTheirLocus) {
  options.DataForm = 0;
  genotypes.rawsnpid.resize(1, 2 * kLoci, AlleleName{' ', ' ', ' '});
  genotypes.rawsnpid(5) = AlleleName{'A', ' ', ' '};
  genotypes.rawsnpid(6) = AlleleName{'G', 'T', ' '};
  std::string text;
  ::testing::internal::CaptureStdout();
  write_frequency_blocks([&text](std::string_view piece) { text += piece; });
  ::testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("\nLocus 3: 2 alleles, 0.000% missing data\nA 0.230 0.500 0.365\n"
                      "GT 0.770 0.500 0.635\n"),
            std::string::npos);
}

TEST_F(ReportFiles, MissingOrMalformedPartFilesStopNamingTheFile) {
  const std::string F0 = context.croutfile + ".F.0";
  const std::string Freq1 = context.croutfile + ".Freq.1";
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string message;
  };
  const std::string good_f = fixture_locus_f_text();
  const std::vector<Case> cases = {
      {"no locus file", [&] { std::remove(F0.c_str()); },
       "Error reading file " + F0 + ": the file is missing or not a regular file"},
      {"bad value",
       [&] {
         std::string text = good_f;
         text.replace(text.find(" 0.0785"), 7, " 0.07x5");
         write_file(F0, text);
       },
       "Error reading file " + F0 + " at line 1: \"0.07x5\" is not a number"},
      {"skipped locus",
       [&] {
         std::string text = good_f;
         const size_t line3 = text.find("\n3 ") + 1;
         text.erase(line3, text.find('\n', line3) + 1 - line3);
         write_file(F0, text);
       },
       "Error reading file " + F0 + " at line 3: locus 3 is expected, found 4"},
      {"short record",
       [&] { write_file(F0, good_f + "41 2 0.1\n"); },
       "Error reading file " + F0 + " at line 41: the last record is incomplete"},
      {"too few loci",
       [&] { write_file(F0, good_f.substr(0, good_f.find("\n40 ") + 1)); },
       "Error reading file " + F0 + ": the files end after locus 39 of 40"},
      {"no frequency file of process 1",
       [&] {
         write_part_files(2);
         std::remove(Freq1.c_str());
       },
       "Error reading file " + Freq1 + ": the file is missing or not a regular file"},
      {"damaged allele line",
       [&] {
         write_part_files(2);
         std::string text = read_file(Freq1);
         text[text.find("\n1 ") + 4] = ',';
         write_file(Freq1, text);
       },
       "Error reading file " + Freq1 +
           " at line 3: a line of allele frequencies of 2 clusters is out of place or malformed"},
      {"block out of order",
       [&] {
         write_part_files(2);
         std::string text = read_file(Freq1);
         text.replace(text.find("Locus 21:"), 9, "Locus 22:");
         write_file(Freq1, text);
       },
       "Error reading file " + Freq1 + " at line 2: the block of locus 21 is expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill_run(2);
    layout.numthreads = 1;
    write_locus_f_part_file();
    c.damage();
    const FatalStop stop = failed_report();
    EXPECT_EQ(stop.message, c.message);
    EXPECT_EQ(stop.routine, "Output");
    expect_no_report();
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove(entry.path());
  }
}

TEST_F(ReportFiles, AFullDiskStopsTheRunNamingTheFile) {
  for (const std::string suffix : {"_R_1", ".Q", ".Admix.Log"}) {
    SCOPED_TRACE(suffix);
    write_locus_f_part_file();
    set_output_failure_for_tests(suffix);
    const std::string name = suffix == "_R_1" ? context.croutfile : context.croutfile + suffix;
    const FatalStop stop = failed_report();
    set_output_failure_for_tests("");
    EXPECT_EQ(stop.message, "Error writing file " + name + kDiskFull);
    EXPECT_EQ(stop.routine, "Output");
    expect_no_report();
  }
}

// The result file waits for the text log: a log that cannot be written drops the report. The
// progress records go only with a report in place, so a start after any stop rebuilds the log.
TEST_F(ReportFiles, ReportIsPutInPlaceOnlyAfterItsLog) {
  const std::string records = context.croutfile + ".Log1";
  write_file(records, "records\n");
  OutputFile report(context.croutfile);
  report.write("complete\n");
  expect_fatal_stop([&] { put_report_in_place(report, false); },
                    "Error writing file " + context.croutfile + ".Log" + kDiskFull, "formlog");
  expect_no_report();
  EXPECT_TRUE(fs::exists(records));

  set_output_failure_for_tests("_R_1");
  OutputFile failing(context.croutfile);
  failing.write("complete\n");
  expect_fatal_stop([&] { put_report_in_place(failing, true); },
                    "Error writing file " + context.croutfile + kDiskFull, "Output");
  set_output_failure_for_tests("");
  expect_no_report();
  EXPECT_TRUE(fs::exists(records));

  OutputFile second(context.croutfile);
  second.write("complete\n");
  put_report_in_place(second, true);
  EXPECT_EQ(read_file(context.croutfile), "complete\n");
  EXPECT_FALSE(fs::exists(records));
}

TEST_F(ReportFiles, AFailedFrequencyPartFileStops) {
  const std::string name = context.croutfile + ".Freq.0";
  set_output_failure_for_tests(".Freq.0");
  ::testing::internal::CaptureStdout();
  expect_fatal_stop([&] { wrtallelefre(name); }, "Error writing file " + name + "!\nThe disk may be full.",
                    "wrtallelefre");
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(name));
}

}  // namespace
}  // namespace grelvantor::testing
