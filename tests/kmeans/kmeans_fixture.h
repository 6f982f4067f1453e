// Shared set-up of the K-means tests: R's reference answers (tests/data/kmeans, made by
// make_fixtures.R there), points loaded straight into kmnsvar, and a K-means run of the program's
// records on a relatedness file written by the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "kmeans/kmeans.h"
#include "kmeans/kmeans_internal.h"
#include "run/text.h"
#include "support/process.h"
#include "support/relatedness_file.h"

namespace grelvantor::testing {

// One data set with R's answer.
struct RCase {
  std::string name;
  int32_t M = 0, P = 0, K = 0;
  std::vector<int32_t> idx;            // starting centres, 1-based rows
  std::vector<int32_t> x;              // x(i, j) at [(i - 1) * P + (j - 1)]
  std::vector<int32_t> cluster;        // R's partition
  std::vector<double> withinss;        // R's sums of squares
};

inline const char* kRCaseNames[] = {"separated",        "lattice_ties",     "line_ties",
                                    "repeated_points",  "uniform_overlap",  "relatedness_rows",
                                    "two_clusters",     "extremes"};

inline RCase read_r_case(const std::string& name) {
  const char* dir = std::getenv("GRELVANTOR_TEST_DATA");
  RCase c;
  c.name = name;
  std::ifstream in(std::string(dir ? dir : "tests/data") + "/kmeans/" + name + ".txt");
  EXPECT_TRUE(in.good()) << "fixture " << name;
  std::string comment;
  std::getline(in, comment);
  in >> c.M >> c.P >> c.K;
  c.idx.resize(static_cast<size_t>(c.K));
  for (auto& v : c.idx) in >> v;
  c.x.resize(static_cast<size_t>(c.M) * c.P);
  for (auto& v : c.x) in >> v;
  c.cluster.resize(static_cast<size_t>(c.M));
  for (auto& v : c.cluster) in >> v;
  c.withinss.resize(static_cast<size_t>(c.K));
  for (auto& v : c.withinss) in >> v;
  EXPECT_FALSE(in.fail()) << "fixture " << name;
  return c;
}

// Puts the case's features j1..j2 into kmnsvar and its starting centres into c.
inline void load_r_case(const RCase& c, int32_t j1, int32_t j2) {
  kmnsvar.ja = {0, j1, j2};
  kmnsvar.a.resize(j1, j2, 1, c.M);
  kmnsvar.c.resize(j1, j2, 1, c.K);
  for (int32_t i = 1; i <= c.M; ++i) {
    for (int32_t j = j1; j <= j2; ++j) {
      kmnsvar.a(j, i) = static_cast<int16_t>(c.x[static_cast<size_t>((i - 1) * c.P + (j - 1))]);
    }
  }
  for (int32_t L = 1; L <= c.K; ++L) {
    for (int32_t j = j1; j <= j2; ++j) {
      kmnsvar.c(j, L) = kmnsvar.a(j, c.idx[static_cast<size_t>(L - 1)]);
    }
  }
}

// The check value of the genotypes that KMeansRun's files record, and the value blind to the
// order of the loci that earlier versions recorded.
inline constexpr const char* kCheckValue = "2:00000000000000010000000000000002";
inline constexpr const char* kUnorderedCheckValue = "00000000000000070000000000000005";

// A K-means run of the program's records: N individuals, their relatedness file written from
// value(i, j) (i <= j) in a fresh folder, output name "out".
class KMeansRun {
 public:
  KMeansRun(int32_t N, const PairValue& value, int32_t loci = 500) {
    options.UseKMeans = 1;
    options.numindiv = N;
    options.cnumindiv = itod(N);
    options.NumLoci = loci;
    options.cnumloci = itod(loci);
    options.outfile = (dir_ / "out").string();
    options.rfile1 = options.outfile + ".Relatedness1";
    options.idum0 = -1;
    genotypes.check_value = kCheckValue;
    genotypes.check_value_unordered = kUnorderedCheckValue;
    write_relatedness_values(options.rfile1, upper_triangle(N, value));
  }
  // KMeanMethod at K; returns what process 0 printed.
  std::string run(int32_t K) {
    context.numpop = K;
    context.cnumpop = itod(K);
    ::testing::internal::CaptureStdout();
    KMeanMethod();
    return ::testing::internal::GetCapturedStdout();
  }
  std::string kmeans_file(int32_t K) const { return options.outfile + "_K_" + itod(K) + ".KMeans"; }
  std::vector<int32_t> kcluster() const { return partition.kcluster.vec(); }
  std::vector<double> kmeanswss() const { return partition.kmeanswss.vec(); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

// Adjusted Rand index of two partitions of the same points (labels 1..).
inline double adjusted_rand_index(const std::vector<int32_t>& u, const std::vector<int32_t>& v) {
  int32_t ku = 0, kv = 0;
  for (int32_t x : u) ku = std::max(ku, x);
  for (int32_t x : v) kv = std::max(kv, x);
  std::vector<double> table(static_cast<size_t>((ku + 1) * (kv + 1)), 0.0), a(ku + 1, 0.0), b(kv + 1, 0.0);
  for (size_t i = 0; i < u.size(); ++i) {
    table[static_cast<size_t>(u[i] * (kv + 1) + v[i])] += 1.0;
    a[static_cast<size_t>(u[i])] += 1.0;
    b[static_cast<size_t>(v[i])] += 1.0;
  }
  auto pairs = [](double n) { return n * (n - 1.0) / 2.0; };
  double index = 0.0, sa = 0.0, sb = 0.0;
  for (double n : table) index += pairs(n);
  for (double n : a) sa += pairs(n);
  for (double n : b) sb += pairs(n);
  const double expected = sa * sb / pairs(static_cast<double>(u.size()));
  return (index - expected) / (0.5 * (sa + sb) - expected);
}

}  // namespace grelvantor::testing
