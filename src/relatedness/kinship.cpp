// Kinship: the admixture-aware kinship of every pair of individuals of a run, written as the
// upper triangle of the kinship matrix to <run>.Kinship.
//
// k(i, j) = sum of dev_i dev_j / (sum of sd_i sd_j + 1e-10) over the slots of all processes (see
// kinship_internal.h for the vectors). Rows are taken in blocks: the vectors of a block's rows are
// made once, the pairs within the block computed, then every later individual's vector is made
// once per block and paired with all rows of the block. Later individuals go four at a time
// through the kernel, and their pairs with the block's rows are added pass by pass over stretches
// of slots, so that the stretch of the block's rows stays in cache; neither changes any sum.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/admixture_result.h"
#include "common/array.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/output_file.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "relatedness/kinship_internal.h"
#include "relatedness/relatedness.h"
#include "run/fatal.h"
#include "run/text.h"
#include "run/text_fields.h"

namespace grelvantor {

namespace {

constexpr const char* kRoutine = "Kinship";
constexpr const char* kOutOfMemory = "Too many populations and too many loci. Out of memory!";
// Floats of a block's rows that one pass over a stretch of slots keeps in cache.
constexpr int64_t kPassFloats = 128 * 1024;

std::function<void()> kinship_override;
bool vector_kernel = true;
int64_t forced_chunk_slots = 0;

// A bug, not an input error: the run's admixture estimate must have left its proportions and its
// allele-first frequencies of this K.
void check_admixture_estimate(int32_t N, int32_t K) {
  const AdmixtureResult& a = admixture;
  if (a.indivq.extent1() != K || a.indivq.extent2() != N || a.allelefre.extent2() != K ||
      a.allelefre.extent1() < genotypes.nallallele) {
    std::fprintf(stderr, "%s:%d: Kinship found no admixture estimate of this run\n", __FILE__,
                 __LINE__);
    std::abort();
  }
}

// AlleleP(1:K, 1:M), single precision, from the allele-first allelefre: for SNP data the first
// allele of each local locus (M = numthdmk, of which the slice after compaction uses the first
// mkl2 - mkl1 + 1), otherwise every allele of the process (M = nallallele).
void fill_allele_p(int32_t K) {
  const Array2<double>& fre = admixture.allelefre;
  Array2<float>& P = clusters.AlleleP;
  if (options.AllSNP == 1) {
    const int64_t used = std::max<int64_t>(layout.mkl2 - layout.mkl1 + 1, 0);
    P.clear();
    P.resize(1, K, 1, std::max<int64_t>(layout.numthdmk, used));
    for (int64_t o = 1; o <= used; ++o) {
      for (int32_t k = 1; k <= K; ++k) P(k, o) = static_cast<float>(fre(2 * o - 1, k));
    }
    return;
  }
  const int64_t M = genotypes.nallallele;
  P.clear();
  P.resize(1, K, 1, M);
  for (int64_t s = 1; s <= M; ++s) {
    for (int32_t k = 1; k <= K; ++k) P(k, s) = static_cast<float>(fre(s, k));
  }
}

void add_pairs(const float* row, const float* const* cols, int64_t stride, int64_t first,
               int64_t last, kinship::PairLanes& acc) {
  if (vector_kernel) {
    kinship::add_pair_lanes(row, cols, stride, first, last, acc);
  } else {
    kinship::add_pair_lanes_scalar(row, cols, stride, first, last, acc);
  }
}

}  // namespace

namespace kinship {

struct KinshipComputation::Work {
  int32_t N = 0;
  int32_t K = 0;
  int32_t b = 0;
  int team = 1;
  SlotTable slots;
  std::vector<float> gdev;   // the block's row vectors, row r at r * vector_floats()
  std::vector<float> gdevt;  // kColumns column vectors per thread
  std::vector<float> quads;  // the same interleaved, per thread, when the wide kernel runs
  bool wide = false;         // the wide kernel pairs the block rows with later individuals
  std::vector<float> zeros;  // stands for a missing column of a kernel call
  Array2<float> kinnum;      // (1:N, 0:b-1): sums of the pair (i1 + r, j), j >= i1 + r
  Array2<float> kinden;
  std::vector<std::vector<PairLanes>> lanes;  // per thread, per block row
  int64_t chunk = 0;                          // slots per pass of the pairs with later individuals
  int64_t interval = 1;
  std::atomic<int64_t> counter{0};

  float* row_vector(int64_t r) { return gdev.data() + r * slots.vector_floats(); }
  float* column_vector(int t, int32_t c) {
    return gdevt.data() + (static_cast<int64_t>(t) * kColumns + c) * slots.vector_floats();
  }
  float* quad_vectors(int t) {
    return quads.data() + static_cast<int64_t>(t) * kColumns * slots.vector_floats();
  }
  void store(int32_t j, int64_t r, const PairLanes& acc, int32_t c) {
    kinnum(j, r) = lane_total(acc.num[c]);
    kinden(j, r) = lane_total(acc.den[c]);
  }
  // The shared progress count; process 0 rewrites its progress line each time the count passes a
  // multiple of the interval. `shown` and `with` name the pair last counted.
  void count_pairs(int64_t pairs, int32_t shown, int32_t with) {
    const int64_t before = counter.fetch_add(pairs, std::memory_order_relaxed);
    if (layout.thd0q && before / interval != (before + pairs) / interval) {
      screen_write("\r " + itod(shown) + ":" + itod(with) + "     ");
    }
  }
  void retrieve_rows(int32_t i1, int32_t i2);
  void pair_within_block(int32_t i1, int32_t i2);
  void pair_with_later(int32_t i1, int32_t i2);
};

// Step 5a: the vectors of rows i1..i2, split statically over the threads.
void KinshipComputation::Work::retrieve_rows(int32_t i1, int32_t i2) {
#pragma omp parallel num_threads(team) if (team > 1)
  {
    const IndexBlock rows = thread_block(i1, i2, par_thread_id(), par_team_size());
    for (int64_t i = rows.first; i <= rows.last; ++i) {
      retrieve_vector(slots, static_cast<int32_t>(i), row_vector(i - i1));
    }
  }
}

// Step 5b: each row u with the rows j = u..i2 of its block. The rows go round the threads in
// turn, so the triangle's long and short rows are shared evenly.
void KinshipComputation::Work::pair_within_block(int32_t i1, int32_t i2) {
#pragma omp parallel num_threads(team) if (team > 1)
  {
    const int t = par_thread_id(), T = par_team_size();
    const float* cols[kColumns];
    for (int32_t u = i1 + t; u <= i2; u += T) {
      for (int32_t j0 = u; j0 <= i2; j0 += kColumns) {
        const int32_t count = std::min(kColumns, i2 - j0 + 1);
        for (int32_t c = 0; c < kColumns; ++c) {
          cols[c] = c < count ? row_vector(j0 + c - i1) : zeros.data();
        }
        PairLanes acc{};
        add_pairs(row_vector(u - i1), cols, slots.stride, 0, slots.stride, acc);
        for (int32_t c = 0; c < count; ++c) store(j0 + c, u - i1, acc, c);
        count_pairs(count, j0 + count - 1, u);
      }
    }
  }
}

// Step 5c: the later individuals j = i2+1..N, split statically over the threads; each thread
// makes the vectors of four of its individuals at a time and pairs them with every block row
// (interleaved first when the wide kernel runs).
void KinshipComputation::Work::pair_with_later(int32_t i1, int32_t i2) {
  const int64_t nrows = i2 - i1 + 1;
#pragma omp parallel num_threads(team) if (team > 1)
  {
    const int t = par_thread_id();
    const IndexBlock later = thread_block(i2 + 1, N, t, par_team_size());
    std::vector<PairLanes>& acc = lanes[static_cast<size_t>(t)];
    const float* cols[kColumns];
    for (int64_t j0 = later.first; j0 <= later.last; j0 += kColumns) {
      const auto count = static_cast<int32_t>(std::min<int64_t>(kColumns, later.last - j0 + 1));
      for (int32_t c = 0; c < kColumns; ++c) {
        if (c < count) retrieve_vector(slots, static_cast<int32_t>(j0 + c), column_vector(t, c));
        cols[c] = c < count ? column_vector(t, c) : zeros.data();
      }
      std::fill(acc.begin(), acc.begin() + nrows, PairLanes{});
      if (wide) interleave_columns(cols, slots.stride, quad_vectors(t));
      for (int64_t first = 0; first < slots.stride; first += chunk) {
        const int64_t last = std::min(first + chunk, slots.stride);
        if (wide) {
          add_rows_quad_wide(row_vector(0), slots.vector_floats(), nrows, quad_vectors(t),
                             slots.stride, first, last, acc.data());
          continue;
        }
        for (int64_t r = 0; r < nrows; ++r) {
          add_pairs(row_vector(r), cols, slots.stride, first, last, acc[static_cast<size_t>(r)]);
        }
      }
      for (int64_t r = 0; r < nrows; ++r) {
        for (int32_t c = 0; c < count; ++c) {
          store(static_cast<int32_t>(j0 + c), r, acc[static_cast<size_t>(r)], c);
        }
      }
      count_pairs(count * nrows, i2, static_cast<int32_t>(j0 + count - 1));
    }
  }
}

KinshipComputation::KinshipComputation() : work_(std::make_unique<Work>()) {
  Work& w = *work_;
  w.N = options.numindiv;
  w.K = context.numpop;
  check_admixture_estimate(w.N, w.K);
  w.b = block_rows(w.N, layout.numthdmk);
  allocate_or_stop(
      [&] {
        fill_allele_p(w.K);
        w.slots = build_slot_table(w.K);
        w.gdev.assign(static_cast<size_t>(w.b * w.slots.vector_floats()), 0.0f);
      },
      kOutOfMemory, kRoutine);
}

KinshipComputation::~KinshipComputation() = default;

int32_t KinshipComputation::block() const { return work_->b; }

void KinshipComputation::run(const RowSink& sink) {
  Work& w = *work_;
  const int32_t N = w.N;
  w.team = std::max(1, layout.ompthd);
  allocate_or_stop(
      [&] {
        const int64_t floats = w.slots.vector_floats();
        w.gdevt.assign(static_cast<size_t>(w.team * kColumns * floats), 0.0f);
        w.wide = vector_kernel && wide_rows_available();
        if (w.wide) w.quads.assign(w.gdevt.size(), 0.0f);
        w.zeros.assign(static_cast<size_t>(floats), 0.0f);
        w.kinnum.resize(1, N, 0, w.b - 1);
        w.kinden.resize(1, N, 0, w.b - 1);
        w.lanes.assign(static_cast<size_t>(w.team), std::vector<PairLanes>(static_cast<size_t>(w.b)));
      },
      kOutOfMemory, kRoutine);
  const int64_t fitting = kPassFloats / (2 * static_cast<int64_t>(w.b)) / kLanes * kLanes;
  w.chunk = forced_chunk_slots > 0 ? forced_chunk_slots : std::max<int64_t>(64, fitting);
  w.interval = progress_interval(layout.numthdmk);
  w.counter = 0;

  for (int32_t i1 = 1; i1 <= N; i1 += w.b) {
    const int32_t i2 = std::min(i1 + w.b - 1, N);
    w.retrieve_rows(i1, i2);
    w.pair_within_block(i1, i2);
    w.pair_with_later(i1, i2);
    // Step 5d: each row's sums over all processes, in row order.
    for (int32_t i = i1; i <= i2; ++i) {
      const int64_t r = i - i1;
      std::span<float> num(w.kinnum.column(r) + (i - 1), static_cast<size_t>(N - i + 1));
      std::span<float> den(w.kinden.column(r) + (i - 1), static_cast<size_t>(N - i + 1));
      if (layout.numthreads > 1) {
        par_allreduce_sum(num);
        par_allreduce_sum(den);
      }
      sink(i, num, den);
    }
  }
}

void set_vector_kernel(bool enabled) { vector_kernel = enabled; }
void set_chunk_slots(int64_t slots) { forced_chunk_slots = slots; }

}  // namespace kinship

// Reads numindiv, cnumindiv, cnumloci, numpop, croutfile, the slice and ompthd, the admixture
// estimate (indivq, allelefre) and the genotypes. Writes clusters.AlleleP (left allocated),
// <croutfile>.Kinship (process 0) and the screen lines. Called by the run loop on every process
// when KinShipQ is 1; two float all-reduces per row when there is more than one process.
void Kinship() {
  if (kinship_override) {
    kinship_override();
    return;
  }
  kinship::KinshipComputation computation;
  const int32_t N = options.numindiv;
  const std::string name = context.croutfile + ".Kinship";
  screen_line("");
  screen_line("Calculating kinship of " + options.cnumindiv + " individuals with genotypes at " +
              options.cnumloci + " loci");
  screen_line("  Dyad I:J, of a total number of " +
              itod64(static_cast<int64_t>(N) * (N - 1) / 2) + " dyads");
  std::optional<OutputFile> file;
  if (layout.thd0q) {
    file.emplace(name);
    if (!file->ok()) stoponerror("Cannot create the kinship file " + name, kRoutine);
    file->line("Pairwise kinship between individuals i (row) and j (col), with j >= i and i = 1~" +
               options.cnumindiv);
    file->line("Upper triangle of kinship matrix (n * n, n = " + options.cnumindiv + ")");
  }

  const kinship::ValueTexts texts = kinship::build_value_texts();
  std::string row;
  computation.run([&](int32_t, std::span<const float> num, std::span<const float> den) {
    if (!file) return;
    row.clear();
    for (size_t c = 0; c < num.size(); ++c) {
      const double t = static_cast<double>(num[c]) /
                       (static_cast<double>(den[c]) + kinship::kTinyDenominator);
      kinship::append_value_text(row, t, c == 0, texts);
    }
    file->line(row);
  });

  screen_line("\r  Finished kinship inference");
  if (file && !file->commit()) stoponerror("Error in writing kinship file, " + name + "!", kRoutine);
}

void set_kinship_override(std::function<void()> kinship) { kinship_override = std::move(kinship); }

}  // namespace grelvantor
