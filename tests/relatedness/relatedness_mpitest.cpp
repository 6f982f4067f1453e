// The relatedness estimators and driver over 1, 2 and 3 processes, each process holding its own
// slice of the loci: every stored pair within one unit of the plain computation on the whole
// sample, and the reuse decision taken by process 0 and followed by every process.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "common/relatedness_matrix.h"
#include "relatedness/relatedness.h"
#include "relatedness/relatedness_fixture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

namespace fs = std::filesystem;
using testing::Encoding;

// A directory that every process sees: process 0 creates it and tells the others its name.
class SharedDir {
 public:
  SharedDir() {
    if (par_rank() == 0) owned_ = std::make_unique<testing::TempDir>();
    std::string name = owned_ ? owned_->path().string() : std::string();
    int32_t size = static_cast<int32_t>(name.size());
    par_broadcast(std::span<int32_t>(&size, 1));
    name.resize(static_cast<size_t>(size));
    par_broadcast(std::span<char>(name.data(), name.size()));
    path_ = name;
  }
  ~SharedDir() { par_barrier(); }
  const fs::path& path() const { return path_; }

 private:
  std::unique_ptr<testing::TempDir> owned_;
  fs::path path_;
};

int threads_here() { return par_size() < 3 ? 2 : 1; }

TEST(RelatednessProcesses, EveryPairWithinOneUnitOfThePlainComputation) {
  SharedDir dir;
  const testing::Sample snp = testing::simulate(true, 23, 700, 2, 31u);
  const testing::Sample general = testing::simulate(false, 23, 40, 5, 32u);
  for (Encoding e : {Encoding::snp_words, Encoding::snp_loci, Encoding::byte_codes}) {
    const testing::Sample& s = testing::is_snp(e) ? snp : general;
    for (int32_t method : {1, 2}) {
      const std::string what = std::string(method == 1 ? "Dolv, " : "LynchRitland, ") +
                               testing::encoding_name(e) + ", " + std::to_string(par_size()) +
                               " processes";
      SCOPED_TRACE(what);
      testing::load_for_relatedness(s, e, dir.path(), method);
      const std::vector<int16_t> got = testing::estimate_all(method, 10, threads_here());
      if (par_rank() == 0) {
        testing::expect_within_one_unit(got, testing::reference_relatedness(s, method), s.N, what);
      }
    }
  }
  set_relatedness_word_kernels(true);
  testing::reset_records();
}

// Two loci over three processes: one process holds no locus and still takes part in every block.
TEST(RelatednessProcesses, AProcessWithoutLociTakesPart) {
  SharedDir dir;
  const testing::Sample s = testing::simulate(true, 9, 2, 2, 34u, 0.0);
  for (Encoding e : {Encoding::snp_words, Encoding::snp_loci}) {
    for (int32_t method : {1, 2}) {
      testing::load_for_relatedness(s, e, dir.path(), method);
      const std::vector<int16_t> got = testing::estimate_all(method, 4, 1);
      if (par_rank() == 0) {
        testing::expect_within_one_unit(got, testing::reference_relatedness(s, method), s.N,
                                        testing::encoding_name(e));
      }
    }
  }
  set_relatedness_word_kernels(true);
  testing::reset_records();
}

TEST(RelatednessProcesses, ProcessZeroDecidesTheReuseAndEveryProcessFollows) {
  SharedDir dir;
  const testing::Sample s = testing::simulate(true, 15, 90, 2, 33u);
  testing::load_for_relatedness(s, Encoding::snp_words, dir.path(), 1);
  layout.ompthd = threads_here();
  auto run = [&](int32_t qfindmthd) {
    options.qfindmthd = qfindmthd;
    ::testing::internal::CaptureStdout();
    Relatedness();
    return ::testing::internal::GetCapturedStdout();
  };
  const fs::path binary = dir.path() / "rel.Relatedness1";

  run(1);
  par_barrier();
  EXPECT_FALSE(relatedness_loaded());
  const std::string computed = par_rank() == 0 ? testing::read_file(binary) : std::string();
  if (par_rank() == 0) {
    const std::vector<int16_t> want = testing::reference_relatedness(s, 1);
    std::vector<int16_t> got(want.size(), -32768);
    size_t k = 0;
    for (int32_t i = 1; i <= s.N; ++i) {
      for (int32_t j = i; j <= s.N; ++j, k += 2) {
        got[static_cast<size_t>((i - 1) * s.N + j - 1)] = static_cast<int16_t>(
            static_cast<uint16_t>(static_cast<unsigned char>(computed[k]) |
                                  (static_cast<unsigned char>(computed[k + 1]) << 8)));
      }
    }
    testing::expect_within_one_unit(got, want, s.N, "file");
  }

  // Valid: reused and loaded everywhere.
  run(1);
  EXPECT_TRUE(relatedness_loaded());
  EXPECT_EQ(par_min(relatedness_loaded() ? 1 : 0), 1);

  // Cut short on process 0's view: every process recomputes, none keeps a matrix.
  par_barrier();
  if (par_rank() == 0) testing::write_file(binary, computed.substr(2));
  par_barrier();
  const std::string screen = run(1);
  if (par_rank() == 0) {
    EXPECT_NE(screen.find("but is invalid/incomplete. Recomputation initiated."), std::string::npos);
    EXPECT_EQ(testing::read_file(binary).size(), computed.size());
  }
  EXPECT_EQ(par_max(relatedness_loaded() ? 1 : 0), 0);
  release_relatedness();
  testing::reset_records();
}

}  // namespace
}  // namespace grelvantor
