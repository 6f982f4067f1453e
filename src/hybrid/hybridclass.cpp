// Posterior probabilities of the 55 hybrid classes for every individual.
//
// Each individual's class log likelihoods are summed over the loci of every process: threads
// take contiguous blocks of this process's loci, their partial sums are added in thread order,
// and the processes' sums are added by an all-reduce. Individuals go through in batches, so one
// all-reduce serves a whole batch and each thread sweeps a stretch of loci for all individuals of
// the batch while that stretch of the frequency table is in cache; neither changes any sum.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/hybrid_migration_result.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "common/screen.h"
#include "hybrid/hybrid_internal.h"
#include "run/text.h"

namespace grelvantor {

namespace hybrid {

// Reads Model, numindiv, numpop, indivq, source; writes indip(1:u or 2:u, i). All processes.
void choose_candidates(int32_t u) {
  const int32_t N = options.numindiv;
  const int32_t K = context.numpop;
  for (int32_t i = 1; i <= N; ++i) {
    int32_t slot = 1;
    if (options.Model == 4) hybrids.indip(slot++, i) = sample.source(i);
    for (; slot <= u; ++slot) {
      int32_t best = 0;
      float largest = -std::numeric_limits<float>::infinity();
      for (int32_t k = 1; k <= K; ++k) {
        bool taken = false;
        for (int32_t s = 1; s < slot; ++s) taken = taken || hybrids.indip(s, i) == k;
        if (!taken && admixture.indivq(k, i) > largest) {
          largest = admixture.indivq(k, i);
          best = k;
        }
      }
      hybrids.indip(slot, i) = best;
    }
  }
}

void normalise_posteriors(const ClassSet& set, const ClassTable& table,
                          const std::array<double, kNumHybridClasses>& prb, float* posterior) {
  auto largest_enabled = [&set](const std::array<double, kNumHybridClasses>& v) {
    double top = -std::numeric_limits<double>::infinity();
    for (int32_t k = 0; k < set.count; ++k) {
      top = std::max(top, v[static_cast<size_t>(set.index[static_cast<size_t>(k)])]);
    }
    return top;
  };
  double top = largest_enabled(prb);
  const bool ruled_out = !std::isfinite(top);
  const std::array<double, kNumHybridClasses>& value = ruled_out ? table.prior : prb;
  if (ruled_out) top = largest_enabled(value);
  std::array<double, kNumHybridClasses> w{};
  double sum = 0.0;
  for (int32_t k = 0; k < set.count; ++k) {
    const size_t c = static_cast<size_t>(set.index[static_cast<size_t>(k)]);
    w[c] = std::exp(value[c] - top);
    sum += w[c];
  }
  const double scale = 1.0 / sum;
  for (size_t c = 0; c < kNumHybridClasses; ++c) posterior[c] = static_cast<float>(w[c] * scale);
}

}  // namespace hybrid

namespace {

using hybrid::ClassProducts;
using hybrid::ClassSet;
using hybrid::ClassTable;

constexpr int32_t kBatch = 64;            // individuals per all-reduce
constexpr int64_t kLociPerStretch = 512;   // loci swept for a whole batch at a time
// A table of the three SNP genotypes' likelihoods costs about three individuals' worth of work.
constexpr size_t kSharedTableMembers = 3;

// Number of non-empty clusters, at most 4. Reads clustersize, numpop.
int32_t candidate_count() {
  int32_t u = 0;
  for (int32_t k = 1; k <= context.numpop; ++k) u += partition.clustersize(k) > 0 ? 1 : 0;
  return std::min(u, hybrid::kMaxCandidates);
}

// Individuals of a batch that share their candidates (the same letters for the same clusters),
// each group in the order of the batch.
std::vector<std::vector<int32_t>> groups_by_candidates(int64_t first, int32_t n, int32_t u) {
  std::vector<std::vector<int32_t>> groups;
  std::vector<int64_t> leaders;
  for (int32_t b = 0; b < n; ++b) {
    size_t g = 0;
    auto same = [&](int64_t i) {
      for (int32_t m = 1; m <= u; ++m) {
        if (hybrids.indip(m, i) != hybrids.indip(m, first + b)) return false;
      }
      return true;
    };
    while (g < leaders.size() && !same(leaders[g])) ++g;
    if (g == leaders.size()) {
      leaders.push_back(first + b);
      groups.emplace_back();
    }
    groups[g].push_back(b);
  }
  return groups;
}

// Class log likelihoods of individuals first..first+n-1 over this process's loci, in the
// partials of each thread: partials[(t * kBatch + b) * 55 + c] for individual first + b. SNP
// individuals that share their candidates with at least two others of the batch go through a
// table of genotype likelihoods; the others locus by locus (same factors, same order). Runs a
// parallel region of `team` threads; no collectives.
void batch_log_likelihoods(const ClassSet& set, int64_t first, int32_t n,
                           std::vector<double>& partials, [[maybe_unused]] int32_t team) {
  std::fill(partials.begin(), partials.end(), 0.0);
  const int64_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  const bool snp = options.AllSNP == 1;
  const std::vector<std::vector<int32_t>> groups =
      snp ? groups_by_candidates(first, n, set.candidates) : std::vector<std::vector<int32_t>>{};
#pragma omp parallel num_threads(team) if (team > 1)
  {
    const int t = par_thread_id();
    const IndexBlock mine = thread_block(mkl1, mkl2, t, par_team_size());
    std::vector<ClassProducts> acc(static_cast<size_t>(n));
    std::vector<hybrid::IndividualView> views(static_cast<size_t>(n));
    for (int32_t b = 0; b < n; ++b) {
      acc[static_cast<size_t>(b)].start();
      views[static_cast<size_t>(b)] = hybrid::view_of(first + b, set.candidates);
    }
    hybrid::SnpFactorTable table;
    for (int64_t from = mine.first; from <= mine.last; from += kLociPerStretch) {
      const int64_t to = std::min(mine.last, from + kLociPerStretch - 1);
      if (!snp) {
        for (int32_t b = 0; b < n; ++b) {
          hybrid::accumulate_loci(set, views[static_cast<size_t>(b)], from, to, acc[static_cast<size_t>(b)]);
        }
        continue;
      }
      for (const std::vector<int32_t>& group : groups) {
        const bool shared = group.size() >= kSharedTableMembers;
        if (shared) table.build(set, views[static_cast<size_t>(group.front())], from, to);
        for (const int32_t b : group) {
          const hybrid::IndividualView& v = views[static_cast<size_t>(b)];
          if (shared) {
            table.accumulate(v.words, acc[static_cast<size_t>(b)]);
          } else {
            hybrid::accumulate_loci(set, v, from, to, acc[static_cast<size_t>(b)]);
          }
        }
      }
    }
    double* mine_out = partials.data() + static_cast<size_t>(t) * kBatch * kNumHybridClasses;
    for (int32_t b = 0; b < n; ++b) {
      ClassProducts& one = acc[static_cast<size_t>(b)];
      one.fold(set.count);
      double* out = mine_out + static_cast<size_t>(b) * kNumHybridClasses;
      for (int32_t k = 0; k < set.count; ++k) {
        out[set.index[static_cast<size_t>(k)]] = one.logs[static_cast<size_t>(k)];
      }
    }
  }
}

void print_header(int32_t run) {
  const std::string dashes(53, '-');
  screen_line("");
  screen_line(dashes);
  screen_line("ML hybrid class analysis : K = " + context.cnumpop + ", Replicate run = " +
              itod(run));
  screen_line(dashes);
}

// One candidate: every individual is pure "AAAA". Process 0 fills hybrid and, for more than
// 1000 individuals, writes N such records to the stream in blocks of 1000.
void single_candidate_posteriors() {
  if (!layout.thd0q) return;
  const int32_t N = options.numindiv;
  const int32_t rows = static_cast<int32_t>(hybrids.hybrid.extent2());
  hybrids.hybrid.fill(0.0f);
  for (int32_t r = 1; r <= rows; ++r) hybrids.hybrid(1, r) = 1.0f;
  if (N <= kHybridBlock) return;
  hybrid::PosteriorStreamWriter stream;
  for (int32_t first = 1; first <= N; first += kHybridBlock) {
    stream.write_rows(std::min(kHybridBlock, N - first + 1));
  }
  stream.finish();
}

}  // namespace

// Reads numindiv, numpop, clustersize, indivq, Model, source, allelefre, the genotype store, the
// slice and the run name; writes indip (every process), hybrid and the stream (process 0).
// All processes; one all-reduce sum of 55 doubles per individual (batched) with more than one
// process; parallel regions of ompthd threads.
void hybridclass(int32_t run) {
  const int32_t N = options.numindiv;
  print_header(run);
  // Allocated at the first call; a later call with more individuals (only tests make one) would
  // not fit the columns of the first.
  if (layout.thd0q && hybrids.hybrid.extent2() < std::min(N, kHybridBlock)) {
    hybrids.hybrid.resize(1, kNumHybridClasses, 1, std::min(N, kHybridBlock));
  }
  // A bug, not an input error: the run's admixture estimate must have left its proportions and
  // its allele-first frequencies of this K.
  const int32_t K = context.numpop;
  if (admixture.indivq.extent1() != K || admixture.indivq.extent2() != N ||
      admixture.allelefre.extent2() != K || admixture.allelefre.extent1() < genotypes.nallallele) {
    std::fprintf(stderr, "%s:%d: hybridclass found no admixture estimate of this run\n", __FILE__,
                 __LINE__);
    std::abort();
  }
  const int32_t u = candidate_count();
  hybrids.indip.resize(1, hybrid::kMaxCandidates, 1, N, 0);
  hybrid::choose_candidates(u);
  if (u <= 1) {
    single_candidate_posteriors();
    return;
  }

  const ClassSet set = hybrid::enabled_classes(u);
  const ClassTable& table = hybrid::class_table();
  screen_line("Inferring hybrid class of individual:");
  std::optional<hybrid::PosteriorStreamWriter> stream;
  if (layout.thd0q && N > kHybridBlock) stream.emplace();

  const int32_t team = std::max(1, layout.ompthd);
  const int32_t progress_step = std::max(1, N / 1000);
  std::vector<double> partials(static_cast<size_t>(team) * kBatch * kNumHybridClasses);
  std::vector<double> prb(static_cast<size_t>(kBatch) * kNumHybridClasses);
  for (int32_t first = 1; first <= N; first += kBatch) {
    const int32_t n = std::min(kBatch, N - first + 1);
    batch_log_likelihoods(set, first, n, partials, team);
    // The prior enters once, on process 0, before the thread partials in thread order.
    for (int32_t b = 0; b < n; ++b) {
      for (size_t c = 0; c < kNumHybridClasses; ++c) {
        double sum = layout.thd0q ? table.prior[c] : 0.0;
        for (int32_t t = 0; t < team; ++t) {
          sum += partials[(static_cast<size_t>(t) * kBatch + static_cast<size_t>(b)) *
                              kNumHybridClasses + c];
        }
        prb[static_cast<size_t>(b) * kNumHybridClasses + c] = sum;
      }
    }
    if (layout.numthreads > 1) {
      par_allreduce_sum(std::span<double>(prb.data(), static_cast<size_t>(n) * kNumHybridClasses));
    }
    if (!layout.thd0q) continue;
    for (int32_t b = 0; b < n; ++b) {
      const int32_t i = first + b;
      const int32_t row = (i - 1) % kHybridBlock + 1;
      std::array<double, kNumHybridClasses> one;
      std::copy_n(prb.begin() + static_cast<std::ptrdiff_t>(b) * kNumHybridClasses,
                  kNumHybridClasses, one.begin());
      hybrid::normalise_posteriors(set, table, one, hybrids.hybrid.column(row));
      if (stream && (row == kHybridBlock || i == N)) stream->write_rows(row);
      if (i % progress_step == 0) screen_write("\r " + itod(i));
    }
  }
  screen_line("");
  if (stream) stream->finish();
}

}  // namespace grelvantor
