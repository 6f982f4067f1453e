// Migration rates from hand-made proportions, candidates and posteriors: the cases of pure, F1,
// F2 and four-population individuals, columns of other locations, and the one pass over the
// posteriors equal, bit for bit, to a pass per (location, generation).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hybrid/hybrid_fixture.h"
#include "report/binary_fields.h"
#include "support/process.h"

namespace grelvantor {
namespace {

class MigrationTest : public ::testing::Test {
 protected:
  // N individuals over K locations; every posterior 0, every candidate 0.
  void start(int32_t N, int32_t K) {
    options.Model = 4;
    options.numindiv = N;
    context.numpop = K;
    context.cnumpop = itod(K);
    context.croutfile = (dir / ("out_K_" + itod(K) + "_R_1")).string();
    sample.source.resize(1, N, 1);
    admixture.indivq.resize(1, K, 1, N, 0.0f);
    hybrids.indip.resize(1, 4, 1, N, 0);
    posteriors.assign(static_cast<size_t>(55) * N, 0.0f);
  }
  // Individual i sampled at location j, proportions q, candidates cand, posterior 1 in `code`.
  void individual(int32_t i, int32_t j, std::vector<float> q, std::array<int32_t, 4> cand,
                  std::string_view code) {
    sample.source(i) = j;
    for (size_t k = 0; k < q.size(); ++k) admixture.indivq(static_cast<int64_t>(k) + 1, i) = q[k];
    for (int32_t p = 1; p <= 4; ++p) hybrids.indip(p, i) = cand[static_cast<size_t>(p - 1)];
    size_t c = 0;
    while (kHybridClassCodes[c] != code) ++c;
    posterior(c + 1, i) = 1.0f;
  }
  float& posterior(size_t c, int32_t i) { return posteriors[static_cast<size_t>(i - 1) * 55 + c - 1]; }
  // Puts the posteriors where migration finds them: in hybrid, or in the stream for N > 1000.
  void publish() {
    const int32_t N = options.numindiv;
    if (N <= 1000) {
      hybrids.hybrid.resize(1, 55, 1, N);
      hybrids.hybrid.vec() = posteriors;
      return;
    }
    hybrids.hybrid.resize(1, 55, 1, 1000);
    ByteBuffer bytes;
    for (float v : posteriors) put_f32(bytes, v);
    testing::write_file(hybrid_file_name(), bytes);
  }
  void run() {
    publish();
    ::testing::internal::CaptureStdout();
    migration(1);
    screen = ::testing::internal::GetCapturedStdout();
  }
  // migrategen by the rule as first stated: one pass over all individuals for every (g, j).
  Array3<float> reference_generations() {
    const int32_t N = options.numindiv, K = context.numpop;
    const auto& table = hybrid::class_table();
    Array3<float> gen;
    gen.resize(1, K, 1, K, 0, 2, 0.0f);
    for (int32_t g = 0; g <= 2; ++g) {
      for (int32_t j = 1; j <= K; ++j) {
        gen(j, j, g) = 1e-5f;
        for (int32_t i = 1; i <= N; ++i) {
          if (sample.source(i) != j) continue;
          for (size_t c = 1; c <= 55; ++c) {
            for (int32_t L = 1; L <= 4; ++L) {
              const int32_t n = table.ancestors[static_cast<size_t>(g)][c - 1][static_cast<size_t>(L - 1)];
              const int32_t k = hybrids.indip(L, i);
              if (n > 0 && k > 0) gen(k, j, g) += static_cast<float>(n) * posterior(c, i);
            }
          }
        }
        float sum = 0.0f;
        for (int32_t k = 1; k <= K; ++k) sum += gen(k, j, g);
        const float scale = 1.0f / sum;
        for (int32_t k = 1; k <= K; ++k) gen(k, j, g) *= scale;
      }
    }
    return gen;
  }
  // Column (1..K) of location j at generation g.
  std::vector<float> generation_column(int32_t j, int32_t g) {
    std::vector<float> out;
    for (int32_t k = 1; k <= context.numpop; ++k) out.push_back(hybrids.migrategen(k, j, g));
    return out;
  }
  std::vector<float> admixture_column(int32_t j) {
    std::vector<float> out;
    for (int32_t k = 1; k <= context.numpop; ++k) out.push_back(hybrids.migrate(k, j));
    return out;
  }
  std::vector<float> posteriors;
  std::string screen;
  testing::TempDir dir;
};

void expect_column(const std::vector<float>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-6) << "row " << k + 1;
}

TEST_F(MigrationTest, PureF1AndF2Locations) {
  start(7, 3);
  // Location 1: two pure residents.
  individual(1, 1, {1, 0, 0}, {1, 2, 3, 0}, "AAAA");
  individual(2, 1, {1, 0, 0}, {1, 3, 2, 0}, "AAAA");
  // Location 2: two F1s of populations 2 and 3 (letters A = 2, B = 3).
  individual(3, 2, {0, 0.5f, 0.5f}, {2, 3, 1, 0}, "AABB");
  individual(4, 2, {0, 0.5f, 0.5f}, {2, 3, 1, 0}, "AABB");
  // Location 3: one F2 of populations 3 and 1, one backcross to 3 of an F1 of 3 and 2.
  individual(5, 3, {0.5f, 0, 0.5f}, {3, 1, 2, 0}, "ABAB");
  individual(6, 3, {0, 0.25f, 0.75f}, {3, 2, 1, 0}, "AAAB");
  individual(7, 3, {0, 0, 1}, {3, 1, 2, 0}, "AAAA");
  run();
  const double f = 1e-5;
  expect_column(admixture_column(1), {1, 0, 0});
  expect_column(admixture_column(2), {0, 0.5, 0.5});
  expect_column(admixture_column(3), {0.5 / 3, 0.25 / 3, 2.25 / 3});
  for (int32_t g = 0; g <= 2; ++g) expect_column(generation_column(1, g), {1, 0, 0});
  // F1s: no pure individual (the floor alone), then one parent and two grandparents from each
  // population per individual.
  expect_column(generation_column(2, 0), {0, 1, 0});
  expect_column(generation_column(2, 1), {0, (2 + f) / (4 + f), 2 / (4 + f)});
  expect_column(generation_column(2, 2), {0, (4 + f) / (8 + f), 4 / (8 + f)});
  // Generation 0: the pure resident only. Generation 1: the backcross's pure parent (3) and the
  // resident's two. Generation 2: F2 2 + 2 (3 and 1), backcross 3 + 1 (3 and 2), resident 4.
  expect_column(generation_column(3, 0), {0, 0, 1});
  expect_column(generation_column(3, 1), {0, 0, 1});
  expect_column(generation_column(3, 2), {2 / (12 + f), 1 / (12 + f), (9 + f) / (12 + f)});
  EXPECT_NE(screen.find("ML migration analysis : K = 3, Replicate run = 1"), std::string::npos);
  EXPECT_NE(screen.find("\rInferring migration rate, population = 3\n"), std::string::npos);
}

TEST_F(MigrationTest, FourPopulationCrossesAboveFourClusters) {
  start(3, 5);
  // K = 5: the crosses of four populations give one grandparent to each of their four.
  individual(1, 5, {0, 0.25f, 0.25f, 0.25f, 0.25f}, {5, 2, 3, 4}, "ABCD");
  individual(2, 5, {0, 0.25f, 0.25f, 0.25f, 0.25f}, {5, 4, 3, 2}, "ACBD");
  individual(3, 5, {0, 0.25f, 0.25f, 0.25f, 0.25f}, {5, 3, 2, 4}, "ADBC");
  run();
  const double f = 1e-5;
  expect_column(generation_column(5, 2), {0, 3 / (12 + f), 3 / (12 + f), 3 / (12 + f), (3 + f) / (12 + f)});
  expect_column(generation_column(5, 1), {0, 0, 0, 0, 1});
}

TEST_F(MigrationTest, OtherLocationsNeverTouchAColumn) {
  start(4, 2);
  individual(1, 1, {0.9f, 0.1f}, {1, 2, 0, 0}, "AAAB");
  individual(2, 1, {0.8f, 0.2f}, {1, 2, 0, 0}, "AAAA");
  individual(3, 2, {0.9f, 0.1f}, {2, 1, 0, 0}, "AABB");
  individual(4, 2, {0.9f, 0.1f}, {2, 1, 0, 0}, "AAAA");
  run();
  const std::vector<float> before = {hybrids.migrate(1, 1), hybrids.migrate(2, 1),
                                     hybrids.migrategen(1, 1, 2), hybrids.migrategen(2, 1, 2)};
  // Location 2's individuals become anything else: column 1 stays as it was.
  posterior(5, 3) = 0.0f;
  posterior(11, 3) = 1.0f;
  admixture.indivq(1, 4) = 0.0f;
  admixture.indivq(2, 4) = 1.0f;
  run();
  EXPECT_EQ(before, (std::vector<float>{hybrids.migrate(1, 1), hybrids.migrate(2, 1),
                                        hybrids.migrategen(1, 1, 2), hybrids.migrategen(2, 1, 2)}));
}

TEST_F(MigrationTest, OnePassEqualsAPassPerColumnInMemoryAndFromTheStream) {
  // Random posteriors and candidates, N = 1000 (in memory) and 1001 (two blocks of the stream).
  for (const int32_t N : {1000, 1001}) {
    SCOPED_TRACE("N=" + std::to_string(N));
    const int32_t K = 4;
    start(N, K);
    testing::Generator r{static_cast<uint64_t>(N)};
    for (int32_t i = 1; i <= N; ++i) {
      sample.source(i) = 1 + r.below(K);
      std::array<int32_t, 4> order = {1, 2, 3, 4};
      for (int32_t k = 3; k > 0; --k) std::swap(order[static_cast<size_t>(k)], order[static_cast<size_t>(r.below(k + 1))]);
      const int32_t u = 2 + r.below(3);
      for (int32_t p = 1; p <= 4; ++p) hybrids.indip(p, i) = p <= u ? order[static_cast<size_t>(p - 1)] : 0;
      float sum = 0.0f;
      for (size_t c = 1; c <= 55; ++c) sum += (posterior(c, i) = static_cast<float>(r.uniform()));
      for (size_t c = 1; c <= 55; ++c) posterior(c, i) /= sum;
      for (int32_t k = 1; k <= K; ++k) admixture.indivq(k, i) = 0.25f;
    }
    run();
    Array3<float> reference = reference_generations();
    EXPECT_EQ(hybrids.migrategen.vec(), reference.vec());
    // After the stream was read, the buffer's first row holds individual 1001.
    if (N > 1000) {
      EXPECT_EQ(hybrids.hybrid(7, 1), posterior(7, 1001));
    }
  }
}

}  // namespace
}  // namespace grelvantor
