// KMeanMethod: the K-means reference partition of one K, from its .KMeans file when that belongs
// to this sample, otherwise computed on the relatedness rows with up to ten restarts of kmns.
//
// Restarts: the first starts from K distinct random points and is tried again (up to 1000
// attempts) while kmns fails; each later one starts from one random member of every cluster of the
// best partition so far. The best partition (smallest mean within-cluster sum of squares) is
// kept; the restarts stop early once three of them have ended within a relative 1e-5 of the best.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/output_file.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "kmeans/kmeans.h"
#include "kmeans/kmeans_internal.h"
#include "run/fatal.h"
#include "run/text.h"
#include "run/text_fields.h"

namespace grelvantor {
namespace {

constexpr const char* kRoutine = "KMeanMethod";
constexpr int32_t kRestarts = 10;
constexpr int32_t kIterations = 1000;
constexpr int32_t kAttempts = 1000;
constexpr int32_t kFindsToStop = 3;
constexpr double kSameMean = 1e-5;
constexpr double kNoMean = 1e300;

std::function<int32_t(int32_t, int32_t)> kmns_override;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Work data of one computation, freed when KMeanMethod returns.
struct Computation {
  KmnsWork work;
  Array1<uint8_t> used;       // (1:N) points already drawn or found to duplicate a centre
  std::vector<int16_t> row;   // one file row, with several processes
};

bool several_processes() { return layout.numthreads > 1; }

// kcluster and kmeanswss exist from the first call on; kmeanswss starts every call at -1.
void create_results(int32_t N) {
  Partition& p = partition;
  if (p.kcluster.size() != N) p.kcluster.resize(1, N, 1);
  if (p.kmeanswss.size() != kRestarts) p.kmeanswss.resize(1, kRestarts);
  p.kmeanswss.fill(-1.0);
}

// The partition of the .KMeans file when it belongs to this sample. Process 0 reads it and hands
// it to the others, so that all processes take the same road even where they see the file system
// differently.
bool reuse_kmeans_file(const std::string& name, int32_t N, int32_t K) {
  Partition& p = partition;
  int32_t ok = 0;
  if (layout.thd0q) {
    ok = read_kmeans_file(name, N, options.NumLoci, K, p.kcluster, p.kmeanswss);
  }
  if (several_processes()) {
    par_broadcast(std::span<int32_t>(&ok, 1));
    if (ok == 1) {
      par_broadcast(p.kcluster.span());
      par_broadcast(std::span<char>(reinterpret_cast<char*>(p.kmeanswss.data()),
                                    sizeof(double) * kRestarts));
    }
  }
  return ok == 1;
}

// Features, centres and work data for N points and K clusters on this process's slice.
void create_storage(int32_t N, int32_t K, Computation& comp) {
  allocate_or_stop(
      [&] {
        kmnsvar.ja = feature_slice(N, layout.numthreads, layout.threadid);
        const int32_t j1 = kmnsvar.ja[1], j2 = kmnsvar.ja[2];
        const int64_t slice = kmnsvar.slice_size();
        Array2<int16_t>& a = kmnsvar.a;
        if (a.lo1() != j1 || a.extent1() != slice || a.extent2() != N) a.resize(j1, j2, 1, N);
        Array2<double>& c = kmnsvar.c;
        if (c.lo1() != j1 || c.extent1() != slice || c.extent2() != K) c.resize(j1, j2, 1, K);
        comp.work.allocate(N, K);
        comp.used.resize(1, N);
        if (several_processes()) comp.row.assign(static_cast<size_t>(N), 0);
      },
      "Too many individuals and too many populations. Out of memory!", kRoutine);
}

void print_heading(const std::string& cnumpop) {
  const std::string dashes(45, '-');
  screen_line("");
  screen_line(dashes);
  screen_line("Clustering by K-means method: #cluster= " + cnumpop);
  screen_line(dashes + "\nReading relatedness matrix (" + options.cnumindiv + "*" +
              options.cnumindiv + ")...");
}

// The features from the relatedness file. False, after a warning, when the file does not hold
// exactly this sample's N(N + 1)/2 values: a shorter file cannot fill the rows, and a longer one
// belongs to another sample, whose values would pair the wrong individuals.
bool load_features(int32_t N, Computation& comp) {
  std::unique_ptr<std::FILE, FileCloser> file(open_regular_file(options.rfile1));
  if (!file) stoponerror("Error openning file, " + options.outfile + ".Relatedness1", kRoutine);
  const int64_t expected = static_cast<int64_t>(N) * (static_cast<int64_t>(N) + 1);
  int64_t bytes = -1;
  if (fseeko(file.get(), 0, SEEK_END) == 0) bytes = ftello(file.get());
  std::rewind(file.get());
  const std::string skipped = "  K-means clustering skipped for K = " + context.cnumpop + ".";
  if (bytes != expected) {
    screen_line("");
    screen_line("  Relatedness file " + options.rfile1 + " holds " + std::to_string(bytes) +
                " bytes; " + options.cnumindiv + " individuals need " + std::to_string(expected) +
                " bytes.");
    screen_line(skipped);
    return false;
  }
  if (!read_features(file.get(), N, comp.row)) {
    screen_line("");
    screen_line("  Error reading relatedness file " + options.rfile1 + ".");
    screen_line(skipped);
    return false;
  }
  return true;
}

void print_table_heading(int32_t N) {
  const int32_t width = std::max(decimal_width(N) + 1, 6);
  screen_line(text_field("#Indiv", width) + text_field("#Iter", 6) + text_field("#Run", 5) +
              text_field("Time", 10) + text_field("MeanWSS", 22));
}

// Time of day as ss:mm:hh, seconds first.
std::string time_seconds_first() {
  const std::string t = local_stamp().time;  // hhmmss.sss
  return t.substr(4, 2) + ":" + t.substr(2, 2) + ":" + t.substr(0, 2);
}

// Restarts 1..10 of kmns; fills kcluster and kmeanswss and returns the smallest mean (1e300 when
// none succeeded). Reads and advances options.idum0; prints the restart table on process 0.
double run_restarts(int32_t N, int32_t K, Computation& comp) {
  Partition& p = partition;
  KmnsWork& work = comp.work;
  double minwss = kNoMean;
  bool have_best = false;
  int32_t finds = 0;
  int32_t attempts = 0;
  int32_t r = 1;
  while (r <= kRestarts) {
    if (r == 1) {
      ++attempts;
      first_restart_centres(N, K, options.idum0, work, comp.used);
    } else {
      later_restart_centres(N, K, options.idum0, p.kcluster);
    }
    int32_t ifault = kmns(N, K, kIterations, work);
    if (kmns_override) ifault = kmns_override(r, ifault);
    if (ifault != kKmnsOk) {
      if (r == 1 && attempts < kAttempts) continue;  // new centres for the first restart
      screen_line("");
      screen_line("");
      screen_line("  Error in kmns at K = " + context.cnumpop + " & Replicate = " + itod(r));
      if (K >= options.NumLoci) screen_line("  The error could be caused by too few loci.");
      // A failed later restart leaves the best partition found so far in place.
      if (!have_best) p.kcluster.fill(1);
      if (!several_processes()) pause_seconds(2);
      break;
    }

    double total = 0.0;
    for (int32_t L = 1; L <= K; ++L) total += work.WSS(L);
    const double t = total / K;
    screen_line(int_field(r, 5) + text_field(time_seconds_first(), 10) +
                format_real(t, "(ES22.14)"));
    p.kmeanswss(r) = t;
    const double rel = std::fabs(minwss - t) / ((t + minwss) * 0.5);
    if (t < minwss && rel > kSameMean) {
      minwss = t;
      for (int32_t i = 1; i <= N; ++i) p.kcluster(i) = work.IC1(i);
      have_best = true;
      finds = 1;
    } else if (rel <= kSameMean) {
      if (++finds == kFindsToStop) break;
    }
    ++r;
  }
  return minwss;
}

void write_kmeans_file(const std::string& name, int32_t N, int32_t K, double minwss) {
  if (!layout.thd0q) return;
  const std::string text =
      kmeans_file_text(N, options.NumLoci, K, partition.kcluster, partition.kmeanswss, minwss,
                       genotypes.check_value);
  if (!replace_file(name, text)) screen_line("  Warning: could not write the K-means file " + name);
}

}  // namespace

void KMeanMethod() {
  if (options.UseKMeans != 1) return;
  const int32_t N = options.numindiv;
  const int32_t K = context.numpop;
  create_results(N);
  if (K == 1) {
    partition.kcluster.fill(1);
    return;
  }
  const std::string name = kmeans_file_name(options.outfile, context.cnumpop);
  if (reuse_kmeans_file(name, N, K)) return;

  Computation comp;
  create_storage(N, K, comp);
  print_heading(context.cnumpop);
  if (!load_features(N, comp)) {
    partition.kcluster.fill(1);
    return;
  }

  if (K < N) {
    jitter_duplicates(N, options.idum0);
  } else {
    // Every individual its own cluster when K = N; no partition at all when K > N.
    for (int32_t i = 1; i <= N; ++i) partition.kcluster(i) = K == N ? i : 1;
  }
  print_table_heading(N);
  const double minwss = K < N ? run_restarts(N, K, comp) : kNoMean;
  write_kmeans_file(name, N, K, minwss);
}

void set_kmns_result_override(std::function<int32_t(int32_t, int32_t)> hook) {
  kmns_override = std::move(hook);
}

}  // namespace grelvantor
