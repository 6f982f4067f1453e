// The frame that both relatedness estimators share: one call computes one block of rows. The
// local loci (or, for SNP data, chunks of plane words) are dealt in turn to the threads of a
// team of ompthd threads; each thread adds into its own pair sums (and run sums); the threads'
// sums are added in thread order, the runs spread onto their rows, the sums added over the
// processes (one all-reduce per block), and process 0 forms the scaled values.
//
// An estimator plugs in as a Method (see dolv.cpp, lynch_ritland.cpp):
//   static constexpr int K;                       pair sums per pair
//   static constexpr const char* kRoutine;        routine name of a fatal stop
//   struct Scratch; Scratch scratch(const BlockRange&) const;   per-thread work vectors
//   bool word_kernels() const; bool runs() const; int64_t chunks() const;
//   int64_t chunk_first_offset(int64_t chunk) const;            first locus offset of a chunk
//   void word_chunk(int64_t chunk, const BlockRange&, ThreadSums&, Scratch&) const;
//   void locus(int64_t l, const BlockRange&, ThreadSums&, Scratch&) const;
//   int16_t value(const float* sums, bool diagonal, int32_t scale) const;
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "relatedness/relatedness_internal.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {

struct BlockRange {
  int32_t i1 = 1;
  int32_t i2 = 1;
  int32_t N = 1;
  int64_t nrows() const { return static_cast<int64_t>(i2) - i1 + 1; }
  int64_t ncols() const { return static_cast<int64_t>(N) - i1 + 1; }
};

// K single-precision sums per (row, column) of a block, zero at the start.
struct PairSums {
  int64_t K = 0, nrows = 0, ncols = 0;
  std::vector<float> v;
  void assign(int64_t k, int64_t rows, int64_t cols) {
    K = k;
    nrows = rows;
    ncols = cols;
    v.assign(static_cast<size_t>(k * rows * cols), 0.0f);
  }
  bool empty() const { return v.empty(); }
  float* at(int64_t r, int64_t c) { return v.data() + (r * ncols + c) * K; }
  const float* at(int64_t r, int64_t c) const { return v.data() + (r * ncols + c) * K; }
  void add(const PairSums& other) {
    for (size_t k = 0; k < v.size(); ++k) v[k] += other.v[k];
  }
};

// One thread's sums: the pair sums of the rows, and the contributions of the leading runs
// (stored at a run's last row) and trailing runs (at a run's first row) of two-allele loci.
struct ThreadSums {
  PairSums sums, head, tail;
};

// The SNP word kernels: add one plane chunk's loci to the pair sums of every pair of the block.
// They read only their arguments; any thread, each with its own sums and scratch.
void dolv_word_chunk(const EstimatorInput& input, int64_t chunk, const BlockRange& b,
                     PairSums& sums);
void lynch_ritland_word_chunk(const EstimatorInput& input, int64_t chunk, const BlockRange& b,
                              PairSums& sums, LynchRitlandWordScratch& s);
// The same on 512-bit vectors (dolv_ / lynch_ritland_wide_kernel_available() must hold).
void dolv_word_chunk_avx512(const EstimatorInput& input, int64_t chunk, const BlockRange& b,
                            PairSums& sums);
void lynch_ritland_word_chunk_avx512(const EstimatorInput& input, int64_t chunk,
                                     const BlockRange& b, PairSums& sums,
                                     LynchRitlandWordScratch& s);

// A leading run of rows 0..u reaches the rows r <= u, a trailing run stored at row s the rows
// r >= s; each row takes the columns c >= r. Adds the runs of `head` and `tail` into `sums`.
inline void spread_runs(PairSums& sums, const PairSums& head, const PairSums& tail) {
  const int64_t K = sums.K, nrows = sums.nrows, ncols = sums.ncols;
  std::vector<float> running(static_cast<size_t>(K));
  for (int64_t c = 0; c < ncols; ++c) {
    const int64_t last = std::min(c, nrows - 1);
    std::fill(running.begin(), running.end(), 0.0f);
    for (int64_t u = nrows - 1; u >= 0; --u) {
      const float* h = head.at(u, c);
      for (int64_t e = 0; e < K; ++e) running[static_cast<size_t>(e)] += h[e];
      if (u <= last) {
        float* s = sums.at(u, c);
        for (int64_t e = 0; e < K; ++e) s[e] += running[static_cast<size_t>(e)];
      }
    }
    std::fill(running.begin(), running.end(), 0.0f);
    for (int64_t r = 0; r <= last; ++r) {
      const float* t = tail.at(r, c);
      float* s = sums.at(r, c);
      for (int64_t e = 0; e < K; ++e) {
        running[static_cast<size_t>(e)] += t[e];
        s[e] += running[static_cast<size_t>(e)];
      }
    }
  }
}

// The progress texts of one call (process 0 only; screen_write is silent elsewhere): msg at the
// start, msg and the locus number at every 50000th locus of a long slice, msg and the number of
// loci of the data at the end of the loop when the last text did not show the last locus.
class LocusProgress {
 public:
  LocusProgress(const std::string& msg, int64_t mkl1, int64_t mkl2)
      : msg_(msg), mkl1_(mkl1), span_(mkl2 - mkl1) {}
  void start() const { screen_write(span_ >= kStep ? msg_ + std::string(25, ' ') : msg_); }
  // Locus offsets first..last are about to be handled (thread 0 of the team).
  void reach(int64_t first, int64_t last) const {
    if (span_ < kStep) return;
    for (int64_t o = (first + kStep - 1) / kStep * kStep; o <= last; o += kStep) {
      screen_write(msg_ + ", Locus = " + itod(static_cast<int32_t>(mkl1_ + o)));
    }
  }
  void finish() const {
    if (span_ >= kStep && span_ % kStep != 0) screen_write(msg_ + ", Locus = " + options.cnumloci);
  }

 private:
  static constexpr int64_t kStep = 50000;
  const std::string& msg_;
  int64_t mkl1_;
  int64_t span_;
};

// Reads layout (mkl1, mkl2, ompthd, numthreads). Called by Dolv and LynchRitland on every
// process; one all-reduce (float sum) when there is more than one process.
template <class Method>
void estimate_block(const Method& m, const BlockRange& b, std::span<int16_t> block,
                    const std::string& msg, int32_t flag, int32_t scale) {
  const int64_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  const LocusProgress progress(msg, mkl1, mkl2);
  progress.start();

  const int team = layout.ompthd >= 2 ? layout.ompthd : 1;
  const bool words = m.word_kernels();
  std::vector<ThreadSums> per_thread(static_cast<size_t>(team));
  std::vector<typename Method::Scratch> scratch;
  try {
    for (ThreadSums& t : per_thread) {
      t.sums.assign(Method::K, b.nrows(), b.ncols());
      if (!words && m.runs()) {
        t.head.assign(Method::K, b.nrows(), b.ncols());
        t.tail.assign(Method::K, b.nrows(), b.ncols());
      }
      scratch.push_back(m.scratch(b));
    }
  } catch (const std::exception&) {
    stoponerror(
        "Too many individuals for computing pairwise relatedness. Out of memory!\n"
        "Please use the assignment probability method and disable K-Means method.",
        Method::kRoutine);
  }

#pragma omp parallel num_threads(team) if (team > 1)
  {
    const int t = par_thread_id();
    const int T = par_team_size();
    ThreadSums& mine = per_thread[static_cast<size_t>(t)];
    typename Method::Scratch& work = scratch[static_cast<size_t>(t)];
    if (words) {
      for (int64_t chunk = 0; chunk < m.chunks(); ++chunk) {
        if (t == 0) progress.reach(m.chunk_first_offset(chunk), m.chunk_first_offset(chunk + 1) - 1);
        if (chunk % T == t) m.word_chunk(chunk, b, mine, work);
      }
    } else {
      for (int64_t l = mkl1; l <= mkl2; ++l) {
        if (t == 0) progress.reach(l - mkl1, l - mkl1);
        if ((l - mkl1) % T == t) m.locus(l, b, mine, work);
      }
    }
  }
  progress.finish();

  // Thread order, so the same team size always gives the same sums.
  ThreadSums& total = per_thread.front();
  for (size_t t = 1; t < per_thread.size(); ++t) {
    total.sums.add(per_thread[t].sums);
    if (!total.head.empty()) {
      total.head.add(per_thread[t].head);
      total.tail.add(per_thread[t].tail);
    }
  }
  if (!total.head.empty()) spread_runs(total.sums, total.head, total.tail);
  if (layout.numthreads > 1) par_allreduce_sum(std::span<float>(total.sums.v));

  if (flag != 1) return;
  const int64_t N = b.N;
  for (int64_t r = 0; r < b.nrows(); ++r) {
    int16_t* out = block.data() + N * r + (b.i1 - 1);  // out[c] = block(i1 + c, r)
    for (int64_t c = r; c < b.ncols(); ++c) out[c] = m.value(total.sums.at(r, c), c == r, scale);
  }
}

}  // namespace grelvantor
