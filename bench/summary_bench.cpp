// The summary across K (outputsum) over a batch of K = 1..5 with 2 runs each, whose reports hold a
// clusters table of N individuals before the F-statistics table the summary needs: the reader
// passes over N lines per report. Argument: N.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/run_context.h"
#include "common/run_options.h"
#include "report/report.h"

namespace grelvantor {
namespace {

constexpr int32_t kHighestK = 5, kRuns = 2;

// The lines of a report that the summary reads, with N rows of a clusters table between them.
void write_report(const std::filesystem::path& path, int32_t K, int32_t run, int64_t N) {
  std::ofstream out(path);
  out << "\nClustering analysis:\n  LogL, NumIter = -" << 100000 - 1000 * K + run
      << ".0000000000E+00, 12345\n  TimeTaken(WallClock second) = 3\n\nAdmixture analysis:\n"
      << "  Tol, NumIter = 1.0000000000E-06, 25\n  TimeTaken(WallClock second) = 1\n\n"
      << " Label #Hom #Het  #Mis       F ML_C\n";
  for (int64_t i = 1; i <= N; ++i) {
    out << "  i" << i << "   3012   2010    12  0.0123" << (i % K) + 1 << "\n";
  }
  out << "\nCluster #Members      Fst      Fis      Fit\n";
  for (int32_t k = 1; k <= K; ++k) {
    out << "      " << k << "     " << N / K << "  0.10000  0.01000  0.10900\n";
  }
}

void summary_of_batch(benchmark::State& state) {
  const int64_t N = state.range(0);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("grelvantor_summary_bench_" + std::to_string(N));
  std::filesystem::create_directories(dir);
  options.outfile = (dir / "batch").string();
  options.K_LOW = 1;
  options.K_HIGH = kHighestK;
  options.NumRun = kRuns;
  options.Scaling = 0;
  for (int32_t K = 1; K <= kHighestK; ++K) {
    for (int32_t r = 1; r <= kRuns; ++r) {
      write_report(options.outfile + "_K_" + std::to_string(K) + "_R_" + std::to_string(r), K, r,
                   N);
    }
  }
  layout.thd0q = false;  // no screen lines
  for (auto _ : state) outputsum();
  state.SetItemsProcessed(state.iterations() * N * kHighestK * kRuns);  // clusters-table rows
  std::filesystem::remove_all(dir);
}
BENCHMARK(summary_of_batch)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace grelvantor

BENCHMARK_MAIN();
