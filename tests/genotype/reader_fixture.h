// Set-up shared by the genotype reader tests: fresh records, the options of a small run, the
// slice of this process (split as the process layout splits loci), and a clock that makes the
// reader's pause after a small data set instant.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "genotype/genotype.h"
#include "genotype/packed.h"
#include "genotype/reader_internal.h"
#include "run/fatal.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {

// The slice of process `rank` of `size` for `loci` loci (first processes get one more).
inline void set_slice(int64_t loci, int rank, int size) {
  const int64_t q = loci / size, r = loci % size;
  int64_t first = 1;
  for (int p = 0; p < rank; ++p) first += q + (p < r ? 1 : 0);
  const int64_t count = q + (rank < r ? 1 : 0);
  layout.mkl1 = static_cast<int32_t>(first);
  layout.mkl2 = static_cast<int32_t>(first + count - 1);
  layout.mkl3 = 0;
  layout.numthdmk = static_cast<int32_t>(count);
  layout.numlocithd = static_cast<int32_t>(q + (r > 0 ? 1 : 0));
}

// Fresh records and the options of a SNP run of one layout. Slices follow the real process
// layout (par_rank, par_size), so the same set-up serves the collective tests.
inline void configure_reader(int form, int32_t numindiv, int32_t numloci,
                             const std::filesystem::path& data,
                             const std::filesystem::path& outdir) {
  genotypes = GenotypeStore{};
  sample = SampleInfo{};
  moves = MoveState{};
  retrivesnp(-9);
  options = RunOptions{};
  RunOptions& o = options;
  o.numindiv = numindiv;
  o.NumLoci = numloci;
  o.cnumindiv = std::to_string(numindiv);
  o.cnumloci = std::to_string(numloci);
  o.AllSNP = 1;
  o.DataForm = form;
  o.dataname = data.string();
  o.outfile = (outdir / "out").string();
  o.snpgfile = o.outfile + "_G_" + std::to_string(par_rank());
  o.missing = "-9";
  o.K_LOW = 1;
  o.K_HIGH = 3;
  o.NumRun = 1;
  o.Scaling = 0;
  o.Model = 2;
  o.FrePrior = 0;
  o.KinShipQ = 0;
  layout.threadid = par_rank();
  layout.numthreads = par_size();
  layout.thd0q = par_rank() == 0;
  layout.ompthd = 1;
  set_slice(numloci, par_rank(), par_size());
  // Every reading of the clock is a second later than the one before: pauses end at once.
  set_clock_source(ClockSource{[](int& h, int& m, int& s) { h = m = s = 0; },
                               [] {
                                 static double t = 0;
                                 return t += 1.0;
                               }});
}

// Restores the system clock after a test that used configure_reader.
struct ReaderTest : ::testing::Test {
  void TearDown() override { reset_clock_source(); }
};

// Expects that every slot mkl1..mkl2 of the compacted slice holds the codes of the locus that
// snploc names (codes as a SimSample keeps them, by original locus), that exactly the
// polymorphic loci of the slice are kept, and that the slots above mkl2 count one allele.
inline void expect_store_matches(const SimSample& s, const std::vector<uint8_t>& codes) {
  const GenotypeStore& g = genotypes;
  int64_t polymorphic = 0;
  for (int64_t l = layout.mkl1; l <= layout.mkl3; ++l) polymorphic += s.polymorphic(l) ? 1 : 0;
  if (polymorphic > 0) {
    EXPECT_EQ(layout.mkl2 - layout.mkl1 + 1, polymorphic);
  } else {
    EXPECT_EQ(layout.mkl2, layout.mkl3);
  }
  for (int64_t slot = layout.mkl1; slot <= layout.mkl2; ++slot) {
    const int64_t locus = g.snploc(slot);
    if (polymorphic > 0) {
      ASSERT_TRUE(s.polymorphic(locus)) << "slot " << slot << " holds locus " << locus;
      ASSERT_EQ(g.numallele(slot), 2);
    }
    for (int64_t i = 1; i <= s.numindiv; ++i) {
      const int32_t* words = g.IndivGtype2.column(i);
      const int stored = packed::code_in(words, slot - layout.mkl1);
      ASSERT_EQ(stored, codes[static_cast<size_t>((i - 1) * s.numloci + (locus - 1))])
          << "individual " << i << " slot " << slot << " locus " << locus;
    }
  }
  for (int64_t slot = layout.mkl2 + 1; slot <= layout.mkl3; ++slot) EXPECT_EQ(g.numallele(slot), 1);
}

}  // namespace grelvantor::testing
