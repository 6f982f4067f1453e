// The text layouts read whole by ReadData: a multi-allelic layout-0 sample with many alleles at
// a locus, missing alleles and population fields; and one SNP sample written in all six layouts,
// which must give the same store and the same data summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "genotype/genotype.h"
#include "genotype/packed.h"
#include "multi_allelic_sample.h"
#include "reader_fixture.h"
#include "support/process.h"

namespace grelvantor {
namespace {

using testing::configure_reader;
using testing::fold;
using testing::MultiAllelicSample;
using testing::multi_allelic_sample;
using testing::TempDir;

class TextLayoutReading : public testing::ReaderTest {
 protected:
  std::string read() {
    ::testing::internal::CaptureStdout();
    ReadData();
    return ::testing::internal::GetCapturedStdout();
  }
  TempDir dir;
};

TEST_F(TextLayoutReading, MultiAllelicLayout0WithPopulationFields) {
  const int32_t n = 70;
  const MultiAllelicSample sample_file = multi_allelic_sample(n);
  testing::write_file(dir / "m.txt", sample_file.text);

  // The whole file on one process.
  configure_reader(0, n, 4, dir / "m.txt", dir.path());
  options.AllSNP = 0;
  options.PopDataQ = 1;
  options.PopFlagQ = 1;
  options.IndivLocQ = 1;
  options.K_LOW = 2;
  const std::string screen = read();

  // Locus 1: ranks in order of first appearance; pairs smaller index first, missing first.
  std::vector<std::string> names;
  for (const auto& pair : sample_file.locus1) {
    for (const std::string& a : pair) {
      if (a != "-9" && std::find(names.begin(), names.end(), a) == names.end()) names.push_back(a);
    }
  }
  auto index_of = [&](const std::string& a) {
    return a == "-9" ? 0
                     : static_cast<int32_t>(std::find(names.begin(), names.end(), a) - names.begin()) + 1;
  };
  for (int32_t i = 1; i <= n; ++i) {
    const auto& pair = sample_file.locus1[static_cast<size_t>(i - 1)];
    const int32_t a = index_of(pair[0]), b = index_of(pair[1]);
    ASSERT_EQ(genotypes.indivgtype(1, 1, i), std::min(a, b)) << i;
    ASSERT_EQ(genotypes.indivgtype(2, 1, i), std::max(a, b)) << i;
    ASSERT_EQ(genotypes.indivgtype(1, 2, i), std::min(fold(2 * i - 1), fold(2 * i))) << i;
    ASSERT_EQ(genotypes.indivgtype(2, 2, i), std::max(fold(2 * i - 1), fold(2 * i))) << i;
    ASSERT_EQ(genotypes.indivgtype(1, 3, i), 0);
    ASSERT_EQ(genotypes.indivgtype(2, 3, i), 0);
    ASSERT_EQ(genotypes.indivgtype(1, 4, i), 1);
  }
  EXPECT_EQ(genotypes.numallele(1), 6);
  EXPECT_EQ(genotypes.numallele(2), 127);
  EXPECT_EQ(genotypes.numallele(3), 0);
  EXPECT_EQ(genotypes.numallele(4), 1);
  EXPECT_EQ(genotypes.numallele3(2), 2 * n);
  EXPECT_EQ(genotypes.nlocus128, 1);
  EXPECT_EQ(genotypes.locus128, std::vector<int32_t>{2});
  EXPECT_EQ(std::string(genotypes.rawalleleid[1][129].begin(), genotypes.rawalleleid[1][129].end()),
            "B30");  // the name of rank 130, kept although its index is folded to 3

  // Labels and populations: flagged north and south individuals get indices 1 and 2.
  EXPECT_EQ(sample.IndivID[9], "indiv_10");
  EXPECT_EQ(sample.maxlenindivid, 8);
  ASSERT_GE(sample.PopID.size(), 2u);
  EXPECT_EQ(sample.PopID[0], "north");
  EXPECT_EQ(sample.PopID[1], "south");
  int32_t nflagged = 0;
  for (int32_t i = 1; i <= n; ++i) {
    nflagged += testing::flagged(i) ? 1 : 0;
    EXPECT_EQ(sample.source(i), testing::population_of(i)) << i;
  }
  EXPECT_EQ(sample.numpopflag1, nflagged);
  EXPECT_NE(screen.find("  All loci SNP                       NO \n"), std::string::npos);
  EXPECT_NE(screen.find("  Maximum number alleles/locus       127\n"), std::string::npos);
  EXPECT_NE(screen.find("  Minimum number alleles/locus       0\n"), std::string::npos);

  // Each slice of the loci reads the same genotypes as the whole file (no collectives here: the
  // slices are read one after the other by this process).
  const Array3<int8_t> whole = genotypes.indivgtype;
  for (const auto& [rank, size] : std::vector<std::pair<int, int>>{{1, 2}, {0, 3}, {2, 3}, {3, 4}}) {
    SCOPED_TRACE(::testing::Message() << "slice " << rank << "/" << size);
    configure_reader(0, n, 4, dir / "m.txt", dir.path());
    options.AllSNP = 0;
    options.PopDataQ = 1;
    options.PopFlagQ = 1;
    options.IndivLocQ = 1;
    options.K_LOW = 2;
    testing::set_slice(4, rank, size);
    read();
    for (int32_t i = 1; i <= n; ++i) {
      for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
        ASSERT_EQ(genotypes.indivgtype(1, l, i), whole(1, l, i)) << i << "," << l;
        ASSERT_EQ(genotypes.indivgtype(2, l, i), whole(2, l, i)) << i << "," << l;
      }
    }
  }
}

// Everything after "Running parameters": the summary, which must not depend on the layout.
std::string summary_of(const std::string& screen) {
  const size_t at = screen.find("Running parameters & summary of data:");
  return at == std::string::npos ? std::string() : screen.substr(at);
}

TEST_F(TextLayoutReading, OneSnpSampleInLayouts0To5GivesTheSameStoreAndSummary) {
  testing::SimSpec spec;
  spec.numindiv = 23;
  spec.numloci = 61;
  spec.monomorphic = 0.15;
  spec.seed = 9;
  const testing::SimSample s = testing::simulate_snp_sample(spec);
  const std::vector<std::string> files = {"s0.txt", "s1.txt", "s2.txt", "s3.bin", "s.ped", "s.bed"};
  testing::write_layout0(s, dir / files[0]);
  testing::write_layout1(s, dir / files[1]);
  testing::write_layout2(s, dir / files[2]);
  testing::write_layout3(s, dir / files[3]);
  testing::write_ped(s, dir / files[4]);
  testing::write_bed(s, dir / files[5]);

  struct Store {
    int32_t mkl2 = 0;
    std::vector<int32_t> snploc, numallele, numallele2;
    std::vector<int32_t> codes;  // [i][slot]
    std::string summary;
  };
  std::vector<Store> stores;
  for (int form = 0; form <= 5; ++form) {
    SCOPED_TRACE(::testing::Message() << "layout " << form);
    configure_reader(form, s.numindiv, s.numloci, dir / files[static_cast<size_t>(form)], dir.path());
    Store st;
    st.summary = summary_of(read());
    st.mkl2 = layout.mkl2;
    for (int32_t l = layout.mkl1; l <= layout.mkl3; ++l) {
      st.snploc.push_back(genotypes.snploc(l));
      st.numallele.push_back(genotypes.numallele(l));
      int32_t count = genotypes.numallele2(l);
      // Layout 0 names no allele at a locus that is never typed (0); the others count it as
      // monomorphic (1). Either way the compaction drops it.
      if (form == 0 && count == 0) {
        for (int32_t i = 1; i <= s.numindiv; ++i) ASSERT_EQ(s.code(i, l), 0) << "locus " << l;
        count = 1;
      }
      st.numallele2.push_back(count);
    }
    for (int32_t i = 1; i <= s.numindiv; ++i) {
      for (int32_t slot = layout.mkl1; slot <= layout.mkl2; ++slot) {
        int32_t code = packed::code_at(genotypes.IndivGtype2(packed::word_of(slot, layout.mkl1), i),
                                       packed::slot_of(slot, layout.mkl1));
        // Layout 0 numbers the alleles by first appearance: where its allele 1 is the file's
        // allele 2, its homozygote codes are the other way round.
        if (form == 0) {
          const int32_t locus = genotypes.snploc(slot);
          const AlleleName first = genotypes.rawsnpid(2 * static_cast<int64_t>(locus) - 1);
          if (first[0] == 'G' && (code == packed::kHom1 || code == packed::kHom2)) code = 3 - code;
        }
        st.codes.push_back(code);
      }
    }
    const std::string label = form == 3 || form == 5 ? "X7" : "Ind7";
    EXPECT_EQ(sample.IndivID[6], label);
    stores.push_back(st);
  }
  ASSERT_FALSE(stores[0].summary.empty());
  for (int form = 1; form <= 5; ++form) {
    SCOPED_TRACE(::testing::Message() << "layout " << form << " against layout 0");
    EXPECT_EQ(stores[static_cast<size_t>(form)].mkl2, stores[0].mkl2);
    EXPECT_EQ(stores[static_cast<size_t>(form)].snploc, stores[0].snploc);
    EXPECT_EQ(stores[static_cast<size_t>(form)].numallele, stores[0].numallele);
    EXPECT_EQ(stores[static_cast<size_t>(form)].numallele2, stores[0].numallele2);
    EXPECT_EQ(stores[static_cast<size_t>(form)].codes, stores[0].codes);
    EXPECT_EQ(stores[static_cast<size_t>(form)].summary, stores[0].summary);
  }
}

}  // namespace
}  // namespace grelvantor
