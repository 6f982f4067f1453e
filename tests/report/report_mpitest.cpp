// The allele-frequency and locus F-statistics sections over 1, 2 and 3 processes: every process
// writes the part files of its own slice of the loci (the frequencies through wrtallelefre, as
// the admixture estimate calls it), process 0 merges them into the report, and the sections equal
// those of one process holding every locus.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "common/parallel.h"
#include "report/report_fixture.h"

namespace grelvantor::testing {
namespace {

class ReportCollective : public ReportFixture {
 protected:
  void SetUp() override {
    ReportFixture::SetUp();
    layout.threadid = par_rank();
    layout.numthreads = par_size();
    layout.thd0q = layout.threadid == 0;
    // Every process names its files in process 0's folder.
    std::array<char, 1024> folder{};
    const std::string own = dir_.path().string();
    std::memcpy(folder.data(), own.data(), std::min(own.size(), folder.size() - 1));
    par_broadcast(std::span<char>(folder));
    folder_ = folder.data();
  }

  std::string sections_from_report() {
    const std::string report = write_report();
    return report.substr(report.find("Locus specific F-Statistics analysis"));
  }

  std::string folder_;
};

TEST_F(ReportCollective, MergedPartFilesGiveTheSectionsOfOneProcess) {
  context.croutfile = folder_ + "/out_K_2_R_1";
  const auto slice = even_slice(kLoci, par_rank(), par_size());
  load_fixture_slice(slice[0], slice[1]);
  write_file(context.croutfile + ".F." + itod(par_rank()), fixture_locus_f_text());
  // As the admixture estimate does: part files only with more than one process.
  if (par_size() > 1) {
    ::testing::internal::CaptureStdout();
    wrtallelefre(context.croutfile + ".Freq." + itod(par_rank()));
    ::testing::internal::GetCapturedStdout();
    par_barrier();
  }

  if (par_rank() == 0) {
    const std::string merged = sections_from_report();
    for (int32_t p = 0; p < par_size(); ++p) {
      EXPECT_FALSE(std::filesystem::exists(context.croutfile + ".Freq." + itod(p))) << p;
    }
    context.croutfile = folder_ + "/alone_K_2_R_1";
    layout.numthreads = 1;
    load_fixture_slice(1, kLoci);
    write_locus_f_part_file();
    EXPECT_EQ(merged, sections_from_report());
  }
  par_barrier();
}

// A part file that the last process cannot write stops every process with the same message.
TEST_F(ReportCollective, AFailedPartFileOnOneProcessStopsThemAll) {
  if (par_size() == 1) GTEST_SKIP() << "no part files with one process";
  context.croutfile = folder_ + "/out_K_2_R_1";
  const auto slice = even_slice(kLoci, par_rank(), par_size());
  load_fixture_slice(slice[0], slice[1]);
  const std::string last = context.croutfile + ".Freq." + itod(par_size() - 1);
  set_output_failure_for_tests(".Freq." + itod(par_size() - 1));
  ::testing::internal::CaptureStdout();
  expect_fatal_stop([&] { wrtallelefre(context.croutfile + ".Freq." + itod(par_rank())); },
                    "Error writing file " + last + "!\nThe disk may be full.", "wrtallelefre");
  ::testing::internal::GetCapturedStdout();
  set_output_failure_for_tests("");
  par_barrier();
  EXPECT_FALSE(std::filesystem::exists(last));
  par_barrier();
}

}  // namespace
}  // namespace grelvantor::testing
