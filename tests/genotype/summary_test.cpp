// Everything the genotype reader prints: the lines of a whole small run, and the summary rows
// for the option values that change them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "genotype/genotype.h"
#include "reader_fixture.h"
#include "support/fatal_capture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::configure_reader;
using testing::TempDir;

class ReaderScreen : public testing::ReaderTest {};

// Runs a whole read of a tiny binary SNP file and compares every printed line, then checks how the
// loci were compacted.
TEST_F(ReaderScreen, WholeOutputOfASmallBedRun) {
  // The expected screen reports one MPI process and all three loci in one slice, so the test only
  // holds on a single process.
  if (par_size() != 1) GTEST_SKIP();
  // 4 individuals at 3 loci: locus 1 codes 1,3,2,0; locus 2 all code 1 (monomorphic); locus 3
  // all heterozygous.
  TempDir dir;
  testing::write_file(dir / "s.bed", std::string{'\x6C', '\x1B', '\x01', '\x78', '\x00', '\xAA'});
  // Layout 5 with 4 individuals and 3 loci; the directory argument is where the run's output goes.
  configure_reader(5, 4, 3, dir / "s.bed", dir.path());
  ::testing::internal::CaptureStdout();
  ReadData();
  const std::string screen = ::testing::internal::GetCapturedStdout();
  // The mean counts alleles over all loci before compaction: (2 + 1 + 2) / 3 = 1.67, with the
  // monomorphic locus 2 giving the minimum of 1.
  const std::string expected =
      "Reading file " + (dir / "s.bed").string() + ", genotypes of 4 individuals at 3 loci\n"
      "  Reading genotype data for locus:\n"
      "\r  Finished reading genotype data of 4 individuals at 3 loci.\n"
      "\nSaving SNP genotype data in binary format...\n"
      "  Done for individuals 1~4.\n"
      "\n"
      "Running parameters & summary of data:\n"
      "  Number individuals                 4\n"
      "  Mean number alleles/locus          1.67\n"
      "  Minimum number alleles/locus       1\n"
      "  Maximum number alleles/locus       2\n"
      "  Number monomorphic loci            1\n"
      "  Number polymorphic loci            2\n"
      "  Number all loci                    3\n"
      "  All loci SNP                       YES\n"
      "  Minimum K                          1\n"
      "  Maximum K                          3\n"
      "  Number replicates                  1\n"
      "  Scaling level                      0\n"
      "  Clustering method                  AssignPrb\n"
      "  Output allele frequency            NO\n"
      "  Allele frequency prior             Undefined\n"
      "  Model                              Admixture\n"
      "  K-Means clustering                 NO\n"
      "  Estimate kinship                   NO\n"
      "  Number MPI processes               1\n"
      "  Number openMP threads/MPI_process  1\n";
  EXPECT_EQ(screen, expected);
  // Locus 3 moved into the monomorphic slot 2.
  EXPECT_EQ(layout.mkl2, 2);
  // snploc maps a compacted slot back to its locus: dropping monomorphic locus 2 leaves two slots,
  // so mkl2 falls from 3 to 2 and slot 2 now holds locus 3.
  EXPECT_EQ(genotypes.snploc(2), 3);
}

// A name in the file system that exists but cannot be opened as a file: a bound local socket.
struct SocketFile {
  // Stays -1 when socket or bind fails; the test asserts it is not negative before relying on the
  // file.
  int fd = -1;
  explicit SocketFile(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is value-initialised and at most size - 1 bytes are copied, so sun_path always
    // ends in a zero byte; a longer path is cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // A successful bind is what creates the socket's name in the file system.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      close(fd);
      fd = -1;
    }
  }
  // Only the descriptor is closed here; the name is left for the temporary directory to remove.
  ~SocketFile() {
    if (fd >= 0) close(fd);
  }
};

// The data file exists but cannot be opened (a socket, a directory, a pipe): the stop comes right after
// the line that names the file, before the line that announces the reading, in every layout.
TEST_F(ReaderScreen, UnopenableDataFileStopsBeforeTheReadingLine) {
  if (par_size() != 1) GTEST_SKIP();
  TempDir dir;
  const std::filesystem::path socket_path = dir / "g.sock";
  SocketFile socket_file(socket_path.string());
  ASSERT_GE(socket_file.fd, 0);
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Each of the three unopenable names is tried in all six layouts, 18 reads in all.
  for (const std::filesystem::path& data : {socket_path, dir / "folder", dir / "pipe"}) {
    for (int form = 0; form <= 5; ++form) {
      configure_reader(form, 4, 3, data, dir.path());
      ::testing::internal::CaptureStdout();
      // The stop must carry the message naming the file and report ReadData as the function that
      // stopped.
      testing::expect_fatal_stop([] { ReadData(); },
                                 "Error in opening data file, " + data.string() + "!", "ReadData");
      const std::string screen = ::testing::internal::GetCapturedStdout();
      // Nothing is printed after the line that names the file.
      EXPECT_EQ(screen, "Reading file " + data.string() + ", genotypes of 4 individuals at 3 loci\n")
          << "layout " << form << ", " << data;
    }
  }
}

TEST_F(ReaderScreen, SummaryRowsFollowTheOptions) {
  TempDir dir;
  struct Case {
    int model, prior, method, allsnp, outfre, kmeans, kin;
    int64_t sum;
    std::vector<std::string> rows;
  };
  // With 10 loci the mean row is the markers(3) sum divided by 10: 20 gives 2.00, 15 gives 1.50
  // and 1270 gives 127.00. The "NO " row keeps its trailing blank.
  const std::vector<Case> cases = {
      {1, 1, 2, 0, 1, 1, 1, 20,
       {"  Mean number alleles/locus          2.00\n", "  All loci SNP                       NO \n",
        "  Model                              Mixture\n", "  Allele frequency prior             Equal\n",
        "  Clustering method                  Relatedness\n", "  Output allele frequency            YES\n",
        "  K-Means clustering                 YES\n", "  Estimate kinship                   YES\n"}},
      {3, 2, 1, 1, 0, 0, 0, 15,
       {"  Model                              Hybridization\n",
        "  Allele frequency prior             Unequal\n",
        "  Mean number alleles/locus          1.50\n"}},
      {4, 2, 0, 1, 0, 0, 0, 1270,
       {"  Model                              Migration\n",
        "  Mean number alleles/locus          127.00\n"}},
  };
  for (const Case& c : cases) {
    configure_reader(0, 10, 10, dir / "x", dir.path());
    options.Model = c.model;
    options.FrePrior = c.prior;
    options.qfindmthd = c.method;
    options.AllSNP = c.allsnp;
    options.OutAlleleFre = c.outfre;
    options.UseKMeans = c.kmeans;
    options.KinShipQ = c.kin;
    // The four counts are set directly, with no data read: minimum, maximum and summed allele
    // counts, then monomorphic loci.
    genotypes.markers(1) = 1;
    genotypes.markers(2) = 2;
    genotypes.markers(3) = c.sum;
    genotypes.markers(4) = 0;
    ::testing::internal::CaptureStdout();
    reader::print_data_summary();
    const std::string screen = ::testing::internal::GetCapturedStdout();
    // Only the listed rows are looked for, so rows left out of a case are not checked.
    for (const std::string& row : c.rows) {
      EXPECT_NE(screen.find(row), std::string::npos) << "model " << c.model << ": " << row;
    }
  }
}

TEST_F(ReaderScreen, PauseOnlyForSmallData) {
  // The pause reads the clock; with 99999 genotypes it waits, with 100000 it does not.
  TempDir dir;
  int readings = 0;
  // With one individual the genotype count equals the locus count, which puts the two runs on
  // either side of 100000.
  for (int32_t loci : {99999, 100000}) {
    configure_reader(5, 1, loci, dir / "x", dir.path());
    readings = 0;
    // The time of day always reads zero, and each clock reading returns one second more than the
    // last, so a pause that polls the clock can end.
    set_clock_source(ClockSource{[](int& h, int& m, int& s) { h = m = s = 0; },
                                 [&readings] { return static_cast<double>(++readings); }});
    ::testing::internal::CaptureStdout();
    reader::print_data_summary();
    ::testing::internal::GetCapturedStdout();
    if (loci == 99999) {
      // A pause reads the clock at least twice: once at its start and at least once more while it
      // waits.
      EXPECT_GE(readings, 2);
    } else {
      // Above the limit the clock is never read, so there is no pause.
      EXPECT_EQ(readings, 0);
    }
  }
}

}  // namespace
}  // namespace grelvantor
