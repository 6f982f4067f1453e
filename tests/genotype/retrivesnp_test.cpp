// Unpacking one individual's SNP codes: every slice length around the word size, any thread
// count, and the one-individual cache.
#include <gtest/gtest.h>

#include "common/parallel.h"
#include "freqmodel/fixture.h"
#include "genotype/genotype.h"

namespace grelvantor {
namespace {

TEST(Retrivesnp, UnpacksEverySliceLength) {
  const freqtest::Dataset d = freqtest::random_snp(5, 120, 0.2, 9);
  for (int threads : {1, 2, 4}) {
    par_set_threads(threads);
    layout.ompthd = threads;
    for (int32_t mkl1 : {1, 7}) {
      for (int32_t len : {1, 15, 16, 17, 32, 47, 64, 100}) {
        const int32_t mkl2 = mkl1 + len - 1;
        freqtest::install(d, mkl1, mkl2);
        moves.moveindgtype.resize(mkl1, mkl2 + 3, -1);  // room past mkl2 must stay untouched
        for (int32_t i : {3, 1, 5}) {
          retrivesnp(i);
          for (int32_t l = mkl1; l <= mkl2; ++l) ASSERT_EQ(moves.moveindgtype(l), d.snp_code(i, l)) << l;
          for (int32_t l = mkl2 + 1; l <= mkl2 + 3; ++l) ASSERT_EQ(moves.moveindgtype(l), -1);
        }
      }
    }
  }
  par_set_threads(1);
  layout.ompthd = 1;
}

TEST(Retrivesnp, CachesOneIndividualUntilReset) {
  const freqtest::Dataset d = freqtest::random_snp(4, 20, 0.0, 2);
  freqtest::install(d, 1, 20);
  moves.moveindgtype.resize(1, 20);
  retrivesnp(2);
  moves.moveindgtype(1) = 9;
  retrivesnp(2);
  EXPECT_EQ(moves.moveindgtype(1), 9);  // same individual: no work
  retrivesnp(-9);
  retrivesnp(2);
  EXPECT_EQ(moves.moveindgtype(1), d.snp_code(2, 1));
}

}  // namespace
}  // namespace grelvantor
