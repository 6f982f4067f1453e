// One simulated sample written in all six genotype file layouts, each read by ReadData in a
// fresh process (the read probe) for whole and partial slices: the store must hold the known
// genotypes of the polymorphic loci, compacted, and the layout's labels.
#include <gtest/gtest.h>

#include <sstream>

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

TEST(ReaderLayouts, EveryLayoutAndSliceHoldsTheKnownGenotypes) {
  const std::string probe = env_path("GRELVANTOR_READ_PROBE");
  if (probe.empty()) GTEST_SKIP() << "read probe not built";
  SimSpec spec;
  // 40 x 2500 genotypes: at least 100000, so the reader does not pause after its summary.
  spec.numindiv = 40;
  spec.numloci = 2500;
  spec.monomorphic = 0.15;
  spec.seed = 3;
  const SimSample s = simulate_snp_sample(spec);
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

}  // namespace
}  // namespace grelvantor::testing
