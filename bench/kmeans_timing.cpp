// Times the K-means reference partition on one process, for bench/kmeans_vs_r.sh.
//
//   bench_kmeans_timing make <dir> <N> <loci> <populations>
//       writes <dir>/out.Relatedness1 (genomic relatedness of a simulated SNP sample) and
//       <dir>/features.txt (the same N x N features as text, for R)
//   bench_kmeans_timing time <dir> <N> <K_LOW> <K_HIGH> <repeats>
//       prints, for K_LOW..K_HIGH together, the best of `repeats` wall-clock times of
//       (a) KMeanMethod as the program calls it (file read, jitter, up to 10 restarts, .KMeans
//           file), and (b) 10 runs of kmns from random distinct starting centres per K (the
//           work of R's nstart = 10), with the restarts that (a) ran.
// The figures go to standard error; the program's screen lines to standard output (send them to
// /dev/null: a terminal would slow the runs down).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/cluster_records.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "kmeans/kmeans.h"
#include "kmeans/kmeans_internal.h"
#include "run/text.h"
#include "support/relatedness_file.h"
#include "support/sim_sample.h"

namespace {

using namespace grelvantor;
namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int make(const fs::path& dir, int32_t N, int32_t L, int32_t pops) {
  testing::SimSpec spec;
  spec.numindiv = N;
  spec.numloci = L;
  spec.numpops = pops;
  spec.fst = 0.05;
  spec.seed = 99;
  const testing::SimSample s = testing::simulate_snp_sample(spec);
  std::vector<float> centred(static_cast<size_t>(N) * L, 0.0f);
  double scale = 0.0;
  for (int32_t l = 1; l <= L; ++l) {
    double sum = 0.0;
    int32_t typed = 0;
    auto dose = [&](int32_t i) { const int c = s.code(i, l); return c == 1 ? 2.0 : c == 2 ? 0.0 : 1.0; };
    for (int32_t i = 1; i <= N; ++i) {
      if (s.code(i, l) != 0) sum += dose(i), ++typed;
    }
    if (typed == 0) continue;
    const double p = sum / (2.0 * typed);
    scale += 2.0 * p * (1.0 - p);
    for (int32_t i = 1; i <= N; ++i) {
      if (s.code(i, l) != 0) centred[static_cast<size_t>(i - 1) * L + (l - 1)] = static_cast<float>(dose(i) - 2.0 * p);
    }
  }
  std::vector<int16_t> full(static_cast<size_t>(N) * N);
  for (int32_t i = 0; i < N; ++i) {
    for (int32_t j = i; j < N; ++j) {
      double dot = 0.0;
      for (int32_t l = 0; l < L; ++l) dot += centred[static_cast<size_t>(i) * L + l] * centred[static_cast<size_t>(j) * L + l];
      const auto v = static_cast<int16_t>(std::lround(std::clamp(dot / scale, -1.0, 1.0) * 32767.0));
      full[static_cast<size_t>(i) * N + j] = full[static_cast<size_t>(j) * N + i] = v;
    }
  }
  testing::write_relatedness_values(dir / "out.Relatedness1",
                                    testing::upper_triangle(N, [&](int32_t i, int32_t j) {
                                      return full[static_cast<size_t>(i - 1) * N + (j - 1)];
                                    }));
  std::ofstream text(dir / "features.txt");
  for (int32_t i = 0; i < N; ++i) {
    for (int32_t j = 0; j < N; ++j) text << full[static_cast<size_t>(i) * N + j] << (j + 1 < N ? ' ' : '\n');
  }
  return 0;
}

int time_runs(const fs::path& dir, int32_t N, int32_t k_low, int32_t k_high, int repeats) {
  options.UseKMeans = 1;
  options.numindiv = N;
  options.cnumindiv = itod(N);
  options.NumLoci = 1000;
  options.cnumloci = itod(options.NumLoci);
  options.outfile = (dir / "out").string();
  options.rfile1 = options.outfile + ".Relatedness1";
  double best_method = 1e300, best_plain = 1e300;
  std::vector<int32_t> restarts;
  for (int rep = 0; rep < repeats; ++rep) {
    options.idum0 = -1;
    restarts.clear();
    auto start = std::chrono::steady_clock::now();
    for (int32_t K = k_low; K <= k_high; ++K) {
      context.numpop = K;
      context.cnumpop = itod(K);
      fs::remove(dir / ("out_K_" + itod(K) + ".KMeans"));
      KMeanMethod();
      restarts.push_back(static_cast<int32_t>(std::count_if(
          partition.kmeanswss.vec().begin(), partition.kmeanswss.vec().end(), [](double m) { return m >= 0.0; })));
    }
    best_method = std::min(best_method, seconds_since(start));

    // Ten full runs of kmns per K from random distinct points, as nstart = 10 does.
    start = std::chrono::steady_clock::now();
    KmnsWork work;
    Array1<uint8_t> used(1, N);
    for (int32_t K = k_low; K <= k_high; ++K) {
      kmnsvar.c.resize(1, N, 1, K);
      work.allocate(N, K);
      for (int r = 0; r < 10; ++r) {
        first_restart_centres(N, K, options.idum0, work, used);
        kmns(N, K, 1000, work);
      }
    }
    best_plain = std::min(best_plain, seconds_since(start));
  }
  std::fprintf(stderr, "KMeanMethod K=%d..%d: best of %d: %.3f s (restarts run per K:", k_low, k_high,
               repeats, best_method);
  for (int32_t r : restarts) std::fprintf(stderr, " %d", r);
  std::fprintf(stderr, ")\n10 x kmns per K=%d..%d:  best of %d: %.3f s\n", k_low, k_high, repeats,
               best_plain);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 6) {
    return make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  if (mode == "time" && argc == 7) {
    return time_runs(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                     std::atoi(argv[6]));
  }
  std::fprintf(stderr, "usage: %s make <dir> <N> <loci> <populations>\n"
                       "       %s time <dir> <N> <K_LOW> <K_HIGH> <repeats>\n", argv[0], argv[0]);
  return 2;
}
