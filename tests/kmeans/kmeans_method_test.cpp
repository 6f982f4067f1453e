// KMeanMethod on one process: the special values of K, the .KMeans file and its reuse, the
// duplicate jitter, the restarts with their stop rule and failures, the brute-force optimum on tiny
// samples, and planted clusters found on the relatedness rows of simulated SNP data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/cluster_records.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "kmeans/kmeans_fixture.h"
#include "kmeans/kmeans_internal.h"
#include "run/fatal.h"
#include "support/fatal_capture.h"
#include "support/process.h"
#include "support/sim_sample.h"

namespace grelvantor {
namespace {

namespace fs = std::filesystem;
using testing::KMeansRun;

// Relatedness of three groups of individuals (i mod 3), with a scatter so that no two rows tie.
int16_t three_groups(int32_t i, int32_t j) {
  if (i == j) return 32767;
  const int32_t scatter = ((i * 131 + j * 71) % 401) - 200;
  return static_cast<int16_t>((i % 3 == j % 3 ? 9000 : -3000) + scatter);
}

// A table of scattered values without structure, different for each seed.
testing::PairValue scattered(uint32_t seed) {
  return [seed](int32_t i, int32_t j) {
    uint32_t x = seed * 2654435761u + static_cast<uint32_t>(i) * 40503u + static_cast<uint32_t>(j) * 9973u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<int16_t>(static_cast<int32_t>(x % 20001u) - 10000);
  };
}

// A clock whose every reading is one second later, so the pause after a failure takes no time.
void fast_clock() {
  auto seconds = std::make_shared<double>(0.0);
  set_clock_source({[](int& h, int& m, int& s) { h = 12, m = 0, s = 0; },
                    [seconds] { return *seconds += 1.0; }});
}

TEST(KMeanMethod, KOfOneAndKOfNAndAboveN) {
  KMeansRun run(6, three_groups);
  // K = 1: everyone in cluster 1, nothing printed, no file.
  EXPECT_EQ(run.run(1), "");
  EXPECT_EQ(run.kcluster(), std::vector<int32_t>(6, 1));
  EXPECT_EQ(run.kmeanswss(), std::vector<double>(10, -1.0));
  EXPECT_FALSE(fs::exists(run.kmeans_file(1)));

  // K = N: everyone alone, and a file with no mean and no restart.
  run.run(6);
  EXPECT_EQ(run.kcluster(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  std::string expected = "6 500 6 1.0000000000+300\n1\n2\n3\n4\n5\n6\n";
  for (int r = 0; r < 10; ++r) expected += " -1.0000000000E+00";
  EXPECT_EQ(testing::read_file(run.kmeans_file(6)), expected + "\n" + testing::kCheckValue + "\n");

  // K > N: no partition; every individual in cluster 1.
  run.run(7);
  EXPECT_EQ(run.kcluster(), std::vector<int32_t>(6, 1));
}

TEST(KMeanMethod, ScreenFileAndStopAfterThreeEqualRestarts) {
  KMeansRun run(30, three_groups);
  const std::string screen = run.run(3);
  // Three well separated groups: every restart ends in the same partition, so the third find ends
  // the restarts.
  const std::vector<double> wss = run.kmeanswss();
  EXPECT_GT(wss[0], 0.0);
  EXPECT_NEAR(wss[1], wss[0], 1e-9 * wss[0]);
  EXPECT_NEAR(wss[2], wss[0], 1e-9 * wss[0]);
  for (int r = 3; r < 10; ++r) EXPECT_EQ(wss[static_cast<size_t>(r)], -1.0);
  const std::vector<int32_t> k = run.kcluster();
  for (int32_t i = 1; i <= 30; ++i) {
    EXPECT_EQ(k[static_cast<size_t>(i - 1)], k[static_cast<size_t>((i - 1) % 3)]) << i;
  }
  EXPECT_NE(k[0], k[1]);
  EXPECT_NE(k[1], k[2]);
  EXPECT_NE(k[0], k[2]);

  const std::string heading =
      "\n---------------------------------------------\n"
      "Clustering by K-means method: #cluster= 3\n"
      "---------------------------------------------\n"
      "Reading relatedness matrix (30*30)...\n";
  EXPECT_EQ(screen.substr(0, heading.size()), heading);
  EXPECT_NE(screen.find("\n#Indiv #Iter #Run      Time               MeanWSS\n"), std::string::npos);
  // Each restart completes the line that kmns left open: run, time ss:mm:hh, mean in ES22.14.
  const size_t row = screen.find("    1  ");
  ASSERT_NE(row, std::string::npos);
  EXPECT_EQ(screen.substr(row + 7, 8).size(), 8u);
  EXPECT_EQ(screen[row + 9], ':');
  EXPECT_EQ(screen.substr(row + 15, 22), format_real(wss[0], "(ES22.14)"));

  // The file: header, partition, the ten restart means, the check value of the genotypes.
  std::string expected = "30 500 3 " + rtoc(wss[0], "(ES20.10)") + "\n";
  for (int32_t c : k) expected += std::to_string(c) + "\n";
  for (double v : wss) expected += format_real(v, "(ES18.10)");
  EXPECT_EQ(testing::read_file(run.kmeans_file(3)), expected + "\n" + testing::kCheckValue + "\n");
}

TEST(KMeanMethod, ReusesOnlyAFileOfThisSample) {
  KMeansRun run(12, three_groups, 40);
  run.run(3);
  const std::string written = testing::read_file(run.kmeans_file(3));
  const std::vector<int32_t> computed = run.kcluster();
  const int32_t idum_after = options.idum0;

  // A file of this sample is used as it stands: nothing printed, nothing drawn. Its values may
  // be spread over lines differently (free format); a three-digit exponent may lack the E. This
  // one has no check value of its genotypes, as the files of earlier versions.
  std::string reused = "12 40 3 1.5-120\n";
  for (int32_t i = 1; i <= 12; ++i) reused += std::to_string(1 + i % 2) + (i % 4 == 0 ? "\n" : " ");
  reused += "1.25E+03 2.5+100 -1.0000000000E+00 -1 -1 -1 -1 -1 -1\n-1\n";
  testing::write_file(run.kmeans_file(3), reused);
  EXPECT_EQ(run.run(3), "");
  EXPECT_EQ(options.idum0, idum_after);
  EXPECT_EQ(run.kcluster()[0], 2);
  EXPECT_EQ(run.kcluster()[1], 1);
  EXPECT_EQ(run.kmeanswss()[0], 1250.0);
  EXPECT_EQ(run.kmeanswss()[1], 2.5e100);
  EXPECT_EQ(run.kmeanswss()[9], -1.0);
  // The same with the check value of this sample in the form that earlier versions recorded,
  // blind to the order of the loci, or this version's value with blanks around it.
  for (const std::string& value : {std::string(testing::kUnorderedCheckValue),
                                   " " + std::string(testing::kCheckValue) + " \r"}) {
    testing::write_file(run.kmeans_file(3), reused + value + "\n");
    EXPECT_EQ(run.run(3), "") << value;
    EXPECT_EQ(run.kcluster()[0], 2) << value;
  }

  // Files that do not belong to this sample, or do not read cleanly, are recomputed and replaced.
  std::string clusters;
  for (int32_t i = 1; i <= 12; ++i) clusters += "1\n";
  const std::string means = "-1 -1 -1 -1 -1 -1 -1 -1 -1 -1\n";
  const std::vector<std::string> foreign = {
      "13 40 3 1.0E+00\n" + clusters + "1\n" + means,   // another N
      "12 41 3 1.0E+00\n" + clusters + means,           // another number of loci
      "12 40 4 1.0E+00\n" + clusters + means,           // another K
      "12 40 3 1.0E+00\n" + clusters.substr(2) + "4\n" + means,  // a cluster beyond K
      "12 40 3 1.0E+00\n" + clusters.substr(2) + "0\n" + means,  // a cluster below 1
      "12 40 3 1.0E+00\n" + clusters.substr(4),                  // too few clusters
      "12 40 3 1.0E+00\n" + clusters + "-1 -1 -1\n",             // too few means
      "12 40 3 1.0E+00\n" + clusters + "-1 x -1 -1 -1 -1 -1 -1 -1 -1\n",  // not a number
      "12 40 3 1.0E+00\n" + clusters + means + "2:00000000000000010000000000000003\n",  // other genotypes
      "12 40 3 1.0E+00\n" + clusters + means + "00000000000000010000000000000002\n",  // earlier form, others
      "12 40 3 1.0E+00\n" + clusters + means + ",\n",   // a null check value
      "12 40 3 1.0E+00\n" + clusters + means + "\n",    // an empty check value line
      "12 40 3 1.0E+00\n" + clusters + means + "  \n" + testing::kCheckValue + "\n",  // a blank one
      "12 40 3\n",                                      // header only
      "",                                               // empty
  };
  for (const std::string& text : foreign) {
    SCOPED_TRACE(text.substr(0, 20));
    testing::write_file(run.kmeans_file(3), text);
    options.idum0 = -1;
    const std::string screen = run.run(3);
    EXPECT_NE(screen.find("Clustering by K-means method"), std::string::npos);
    EXPECT_EQ(run.kcluster(), computed);
    EXPECT_EQ(testing::read_file(run.kmeans_file(3)), written);
  }

  // Not a regular file: recomputed; the folder at that name is left alone.
  fs::remove(run.kmeans_file(3));
  fs::create_directory(run.kmeans_file(3));
  options.idum0 = -1;
  EXPECT_NE(run.run(3).find("Warning: could not write the K-means file"), std::string::npos);
  EXPECT_EQ(run.kcluster(), computed);
  EXPECT_TRUE(fs::is_directory(run.kmeans_file(3)));
}

TEST(KMeanMethod, DuplicateRowsAreMovedApartBeforeTheRestarts) {
  // Points 2 and 5 have equal rows (their own pair included); point 5, the later one, moves by
  // one unit at every value inside -32765..32765 and keeps the values at the ends of the range.
  const int32_t N = 6;
  auto value = [](int32_t i, int32_t j) -> int16_t {
    auto canon = [](int32_t k) { return k == 5 ? 2 : k; };
    const int32_t a = std::min(canon(i), canon(j)), b = std::max(canon(i), canon(j));
    if (a == 2 && b == 2) return 32767;  // the pairs (2,2), (2,5), (5,5)
    if (b == 4 || a == 4) return -32766;
    return static_cast<int16_t>(100 * a + 10 * b);
  };
  KMeansRun run(N, value);
  kmnsvar.ja = feature_slice(N, 1, 0);
  kmnsvar.a.resize(1, N, 1, N);
  std::vector<int16_t> row;
  std::FILE* f = std::fopen(options.rfile1.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(read_features(f, N, row));
  std::fclose(f);
  const Array2<int16_t> before = kmnsvar.a;
  ASSERT_TRUE(std::equal(before.column(2), before.column(2) + N, before.column(5)));

  int32_t state = -1;
  jitter_duplicates(N, state);
  int32_t expected_state = -1;
  int32_t moved = 0;
  for (int32_t j = 1; j <= N; ++j) {
    const int16_t v = before(j, 5);
    if (v < -32765 || v > 32765) {
      EXPECT_EQ(kmnsvar.a(j, 5), v) << j;
      continue;
    }
    const float u = ran0(expected_state);
    EXPECT_EQ(kmnsvar.a(j, 5), static_cast<double>(u) < 0.5 ? v - 1 : v + 1) << j;
    ++moved;
  }
  EXPECT_EQ(moved, 3);  // features 1, 3 and 6; 2, 5 (32767) and 4 (-32766) stay
  EXPECT_EQ(state, expected_state);
  for (int32_t i : {1, 2, 3, 4, 6}) {
    EXPECT_TRUE(std::equal(before.column(i), before.column(i) + N, kmnsvar.a.column(i))) << i;
  }
}

TEST(KMeanMethod, RestartFailures) {
  fast_clock();
  KMeansRun run(30, three_groups, 3);
  run.run(3);
  const std::vector<int32_t> best = run.kcluster();
  std::vector<int32_t> calls;

  // The first restart is tried again with new centres while kmns fails.
  options.idum0 = -1;
  fs::remove(run.kmeans_file(3));
  set_kmns_result_override([&](int32_t r, int32_t ifault) {
    calls.push_back(r);
    return calls.size() <= 2 ? kKmnsEmptyCluster : ifault;
  });
  std::string screen = run.run(3);
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 1, 1, 2, 3}));
  EXPECT_EQ(screen.find("Error in kmns"), std::string::npos);
  EXPECT_EQ(testing::adjusted_rand_index(run.kcluster(), best), 1.0);

  // A later restart that fails is not tried again and keeps the best partition found so far.
  calls.clear();
  options.idum0 = -1;
  fs::remove(run.kmeans_file(3));
  set_kmns_result_override([&](int32_t r, int32_t ifault) {
    calls.push_back(r);
    return r == 3 ? kKmnsIterationLimit : ifault;
  });
  screen = run.run(3);
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_NE(screen.find("\n\n  Error in kmns at K = 3 & Replicate = 3\n"
                        "  The error could be caused by too few loci.\n"),
            std::string::npos);
  EXPECT_EQ(run.kcluster(), best);
  const std::vector<double> wss = run.kmeanswss();
  EXPECT_GT(wss[0], 0.0);
  EXPECT_GT(wss[1], 0.0);
  for (int r = 2; r < 10; ++r) EXPECT_EQ(wss[static_cast<size_t>(r)], -1.0);
  set_kmns_result_override({});
}

TEST(KMeanMethod, AllAttemptsOfTheFirstRestartFail) {
  // Every row holds only 32767: no value can be jittered, every centre equals every point, and
  // the initial assignment leaves cluster 2 empty at each of the 1000 attempts.
  fast_clock();
  KMeansRun run(8, [](int32_t, int32_t) { return static_cast<int16_t>(32767); }, 400);
  const std::string screen = run.run(2);
  EXPECT_NE(screen.find("\n\n  Error in kmns at K = 2 & Replicate = 1\n"), std::string::npos);
  EXPECT_EQ(screen.find("too few loci"), std::string::npos);
  EXPECT_EQ(run.kcluster(), std::vector<int32_t>(8, 1));
  EXPECT_EQ(run.kmeanswss(), std::vector<double>(10, -1.0));
  const std::string file = testing::read_file(run.kmeans_file(2));
  EXPECT_EQ(file.substr(0, file.find('\n')), "8 400 2 1.0000000000+300");
}

TEST(KMeanMethod, RelatednessFileProblems) {
  // Missing: a fatal stop naming the file.
  {
    KMeansRun run(6, three_groups);
    fs::remove(options.rfile1);
    context.numpop = 2;
    context.cnumpop = "2";
    testing::expect_fatal_stop([] { KMeanMethod(); },
                               "Error openning file, " + options.outfile + ".Relatedness1",
                               "KMeanMethod");
  }
  // One value short, or one row too long: not this sample's matrix. No K-means file; every
  // individual in cluster 1; the program goes on.
  for (const int32_t extra : {-1, 7}) {
    SCOPED_TRACE(extra);
    KMeansRun run(6, three_groups);
    std::vector<int16_t> values = testing::upper_triangle(6, three_groups);
    values.resize(static_cast<size_t>(static_cast<int32_t>(values.size()) + extra), 5);
    testing::write_relatedness_values(options.rfile1, values);
    partition.kcluster.resize(1, 6, 2);
    const std::string screen = run.run(2);
    EXPECT_NE(screen.find("  Relatedness file " + options.rfile1 + " holds "), std::string::npos);
    EXPECT_NE(screen.find("  K-means clustering skipped for K = 2."), std::string::npos);
    EXPECT_EQ(run.kcluster(), std::vector<int32_t>(6, 1));
    EXPECT_EQ(run.kmeanswss(), std::vector<double>(10, -1.0));
    EXPECT_FALSE(fs::exists(run.kmeans_file(2)));
  }
}

// Total within-cluster sum of squares of a partition (labels 0..K-1) of the rows in kmnsvar.a.
double total_wss(const std::vector<int32_t>& label, int32_t K) {
  const int32_t N = static_cast<int32_t>(label.size());
  double total = 0.0;
  for (int32_t L = 0; L < K; ++L) {
    int32_t count = 0;
    for (int32_t x : label) count += x == L;
    if (count == 0) return std::numeric_limits<double>::infinity();
    for (int32_t j = 1; j <= N; ++j) {
      double mean = 0.0;
      for (int32_t i = 1; i <= N; ++i) {
        if (label[static_cast<size_t>(i - 1)] == L) mean += kmnsvar.a(j, i);
      }
      mean /= count;
      for (int32_t i = 1; i <= N; ++i) {
        const double d = kmnsvar.a(j, i) - mean;
        if (label[static_cast<size_t>(i - 1)] == L) total += d * d;
      }
    }
  }
  return total;
}

// The smallest total over every partition into K non-empty clusters.
double brute_force_optimum(int32_t N, int32_t K) {
  std::vector<int32_t> label(static_cast<size_t>(N), 0);
  double best = std::numeric_limits<double>::infinity();
  while (true) {
    best = std::min(best, total_wss(label, K));
    size_t k = 0;
    while (k < label.size() && ++label[k] == K) label[k++] = 0;
    if (k == label.size()) return best;
  }
}

// Rows of 8 individuals: scattered values, plus (strength > 0) a group structure by i mod K.
testing::PairValue tiny_rows(uint32_t seed, int32_t K, int32_t strength) {
  return [=](int32_t i, int32_t j) {
    const int32_t group = i % K == j % K ? strength : -strength / 2;
    return static_cast<int16_t>(scattered(seed)(i, j) + group);
  };
}

TEST(KMeanMethod, BestRestartOnTinySamplesAgainstTheBruteForceOptimum) {
  // The best restart is always a partition that no single transfer improves (what Hartigan-Wong
  // guarantees), and it reaches the optimum over all partitions in most cases. It cannot in all:
  // later restarts start from members of the best partition's clusters and stop after three equal
  // results, so they can stay in the first local optimum found.
  for (const int32_t strength : {0, 8000}) {
    int32_t reached = 0, cases = 0;
    for (uint32_t seed = 1; seed <= 30; ++seed) {
      for (const int32_t K : {2, 3}) {
        SCOPED_TRACE("strength " + std::to_string(strength) + " seed " + std::to_string(seed) +
                     " K " + std::to_string(K));
        const int32_t N = 8;
        KMeansRun run(N, tiny_rows(seed, K, strength));
        run.run(K);
        // kmnsvar.a holds the rows (no two equal, so none was jittered).
        std::vector<int32_t> label;
        for (int32_t c : run.kcluster()) label.push_back(c - 1);
        const double found = total_wss(label, K);
        double best_mean = std::numeric_limits<double>::infinity();
        for (double m : run.kmeanswss()) {
          if (m >= 0.0) best_mean = std::min(best_mean, m);
        }
        EXPECT_NEAR(found, best_mean * K, 1e-9 * found);
        for (int32_t i = 0; i < N; ++i) {
          for (int32_t L = 0; L < K; ++L) {
            std::vector<int32_t> moved = label;
            moved[static_cast<size_t>(i)] = L;
            EXPECT_GE(total_wss(moved, K), found * (1.0 - 1e-12)) << "point " << i + 1;
          }
        }
        const double optimum = brute_force_optimum(N, K);
        reached += std::fabs(found - optimum) <= 1e-9 * optimum;
        ++cases;
      }
    }
    RecordProperty("reached_" + std::to_string(strength), reached);
    // Measured: 48 of 60 without structure, 59 of 60 with it.
    EXPECT_GE(reached, strength == 0 ? 48 : 59) << "of " << cases;
  }
}

// Genomic relatedness of simulated SNP data: (x_i - 2p)(x_j - 2p) summed over loci and divided by
// the sum of 2p(1 - p), x the count of allele 1, a missing genotype contributing 0; clamped to
// [-1, 1] and scaled as the relatedness file stores it.
std::vector<int16_t> genomic_relatedness(const testing::SimSample& s) {
  const int32_t N = s.numindiv, L = s.numloci;
  std::vector<double> centred(static_cast<size_t>(N) * L, 0.0);
  double scale = 0.0;
  for (int32_t l = 1; l <= L; ++l) {
    double sum = 0.0;
    int32_t typed = 0;
    auto dose = [&](int32_t i) {
      const int code = s.code(i, l);
      return code == 1 ? 2.0 : code == 2 ? 0.0 : 1.0;
    };
    for (int32_t i = 1; i <= N; ++i) {
      if (s.code(i, l) == 0) continue;
      sum += dose(i);
      ++typed;
    }
    if (typed == 0) continue;
    const double p = sum / (2.0 * typed);
    scale += 2.0 * p * (1.0 - p);
    for (int32_t i = 1; i <= N; ++i) {
      if (s.code(i, l) != 0) centred[static_cast<size_t>((i - 1) * L + (l - 1))] = dose(i) - 2.0 * p;
    }
  }
  std::vector<int16_t> values;
  for (int32_t i = 1; i <= N; ++i) {
    for (int32_t j = i; j <= N; ++j) {
      const double* xi = centred.data() + static_cast<size_t>(i - 1) * L;
      const double* xj = centred.data() + static_cast<size_t>(j - 1) * L;
      double dot = 0.0;
      for (int32_t l = 0; l < L; ++l) dot += xi[l] * xj[l];
      const double r = std::clamp(dot / scale, -1.0, 1.0);
      values.push_back(static_cast<int16_t>(std::lround(r * 32767.0)));
    }
  }
  return values;
}

TEST(KMeanMethod, FindsPlantedClustersOnRelatednessOfSimulatedSnps) {
  testing::SimSpec spec;
  spec.numindiv = 300;
  spec.numloci = 3000;
  spec.numpops = 3;
  spec.fst = 0.05;
  spec.seed = 23;
  const testing::SimSample s = testing::simulate_snp_sample(spec);
  KMeansRun run(spec.numindiv, [](int32_t, int32_t) { return int16_t{0}; }, spec.numloci);
  testing::write_relatedness_values(options.rfile1, genomic_relatedness(s));
  run.run(3);
  const double ari = testing::adjusted_rand_index(run.kcluster(), s.population);
  RecordProperty("ARI", std::to_string(ari));
  EXPECT_GE(ari, 0.95);
}

}  // namespace
}  // namespace grelvantor
