// Label standardisation: the renumbering of this run's clusters that best matches the admixture
// matrix of a reference run (replicate run 1 at the same K or at K - 1), read back from that
// run's report. A K x K similarity matrix between the reference clusters and this run's clusters
// is summed over the individuals (split over the processes), and the one-to-one assignment of
// labels with the largest total similarity is searched by simulated annealing over label swaps.
//
// Every process reads the reference itself; before any sum they agree, by an all-reduce of the
// read flag, whether all of them read it, so a process that could not read it never leaves the
// others waiting at a sum, and no process draws random numbers that the others do not draw.
#include <cmath>
#include <string>
#include <vector>

#include "admixture/admixture_finish_internal.h"
#include "common/admixture_result.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "run/fatal.h"
#include "run/random.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// Individuals whose similarity terms are summed between two progress notes.
constexpr int64_t kProgressStep = 100;

// The time of day as seconds:minutes:hours, two digits each.
std::string clock_text() {
  const std::string hhmmss = local_stamp().time;
  return hhmmss.substr(4, 2) + ":" + hhmmss.substr(2, 2) + ":" + hhmmss.substr(0, 2);
}

std::string right(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

void print_table_header() {
  screen_line("");
  screen_line(right("IT", 4) + right("Tem", 18) + right("Move%", 8) + right("Sim", 10) +
              right("Time", 10));
}

void print_table_row(int32_t t, double T, float r, double hist) {
  screen_line(right(itod(t), 4) + format_real(T, "(ES18.8)") +
              format_real(100.0 * static_cast<double>(r), "(F8.2)") + format_real(hist, "(F10.6)") +
              right("  " + clock_text(), 10));
}

double mean_similarity(const Array2<double>& S, const std::vector<int32_t>& perm) {
  const int32_t K = static_cast<int32_t>(perm.size());
  double sum = 0.0;
  for (int32_t k = 1; k <= K; ++k) sum += S(k, perm[static_cast<size_t>(k - 1)]);
  return sum / K;
}

}  // namespace

// Reads R (reference proportions, K x N), q (this run's, K x N). Adds to S(k, j) and C(k, j),
// c(j) the terms of individuals first..last in order; each column j is summed by one thread in
// individual order, so the sums do not depend on the thread count. Process 0 prints progress.
void similarity_sums(const Array2<float>& R, const Array2<float>& q, int64_t first, int64_t last,
                     Array2<double>& S, Array2<int32_t>& C, std::span<int32_t> c) {
  const int32_t K = static_cast<int32_t>(q.extent1());
  [[maybe_unused]] const int threads = layout.ompthd;
  // The reference clusters of each individual of a chunk with a share of at least 1e-6, with
  // their squares: [list_start[i - lo], list_start[i - lo + 1]).
  std::vector<int32_t> listed;
  std::vector<double> squares;
  std::vector<int64_t> list_start;
  for (int64_t lo = first; lo <= last; lo += kProgressStep) {
    const int64_t hi = std::min(last, lo + kProgressStep - 1);
    listed.clear();
    squares.clear();
    list_start.assign(1, 0);
    for (int64_t i = lo; i <= hi; ++i) {
      const float* v = R.column(i);
      for (int32_t k = 1; k <= K; ++k) {
        const double x = v[k - 1];
        if (x < 1e-6) continue;
        listed.push_back(k);
        squares.push_back(x * x);
      }
      list_start.push_back(static_cast<int64_t>(listed.size()));
    }
#pragma omp parallel for num_threads(threads) if (threads > 1) schedule(static)
    for (int32_t j = 1; j <= K; ++j) {
      double* Sj = &S(1, j);
      int32_t* Cj = &C(1, j);
      for (int64_t i = lo; i <= hi; ++i) {
        const double x = q(j, i);
        if (x >= 1e-6) {
          const float* v = R.column(i);
          for (int32_t k = 0; k < K; ++k) {
            const double d = static_cast<double>(v[k]) - x;
            Sj[k] += d * d;
          }
          c[static_cast<size_t>(j - 1)] += 2;
        } else {
          for (int64_t e = list_start[static_cast<size_t>(i - lo)];
               e < list_start[static_cast<size_t>(i - lo + 1)]; ++e) {
            Sj[listed[static_cast<size_t>(e)] - 1] += squares[static_cast<size_t>(e)];
            Cj[listed[static_cast<size_t>(e)] - 1] += 2;
          }
        }
      }
    }
    for (int64_t i = lo; i <= hi; ++i)
      if (i % 100 == 0) screen_write("\r  Indiv = " + itod(static_cast<int32_t>(i)));
  }
}

// Reads S (similarities, reference cluster first). Writes perm (perm[k-1] = this run's cluster
// given label k). Draws from ran1; process 0 prints the table. Serial; no collectives.
double anneal_labels(const Array2<double>& S, std::vector<int32_t>& perm) {
  const int32_t K = static_cast<int32_t>(S.extent1());
  perm.resize(static_cast<size_t>(K));
  for (int32_t k = 1; k <= K; ++k) perm[static_cast<size_t>(k - 1)] = k;
  const int32_t steps = std::max(K, 100);
  const int32_t ns =
      std::max(static_cast<int32_t>(std::lround(10.0f * std::pow(static_cast<float>(K), 1.15f))), 1000);
  const int32_t cap = ns / 10;
  const int32_t m = std::min(ns, 10000);
  std::vector<double> hist(static_cast<size_t>(steps) + 1, 0.0);
  double T = 0.1;
  int32_t idle_steps = 0;
  for (int32_t t = 1; t <= steps; ++t) {
    if (t % 20 == 1) print_table_header();
    int32_t accepted = 0, rejected = 0;
    float r = 0.0f;
    for (int32_t s = 1; s <= ns; ++s) {
      const int32_t a = ran1_index(K);
      int32_t b;
      do b = ran1_index(K);
      while (b == a);
      int32_t& pa = perm[static_cast<size_t>(a - 1)];
      int32_t& pb = perm[static_cast<size_t>(b - 1)];
      const double old_cost = (2.0 - S(a, pa) - S(b, pb)) / 2.0;
      const double new_cost = (2.0 - S(a, pb) - S(b, pa)) / 2.0;
      bool accept = old_cost > new_cost;
      if (!accept) accept = old_cost - T * std::log(ran1()) >= new_cost;
      if (accept) {
        std::swap(pa, pb);
        ++accepted;
      } else {
        ++rejected;
      }
      if (accepted >= cap) break;
      r = static_cast<float>(accepted) / static_cast<float>(s);
      if (s > 100 && r > 0.5f) {
        T *= 0.9;
        break;
      }
      if (s >= m && (rejected == s || r < 0.00025f)) break;
    }
    hist[static_cast<size_t>(t)] = mean_similarity(S, perm);
    print_table_row(t, T, r, hist[static_cast<size_t>(t)]);
    if (t > 20 && std::fabs(hist[static_cast<size_t>(t - 10)] - hist[static_cast<size_t>(t)]) < 1e-8) break;
    idle_steps = accepted == 0 ? idle_steps + 1 : 0;
    if (idle_steps > 5) break;
    T *= 0.9;
  }
  return mean_similarity(S, perm);
}

// Reads indivq, numindiv, numpop, the reference file. Writes out and score (see the header).
// Every process at the same point: all-reduces of the read flag (minimum) and of S, C and c
// (sums), each only with several processes.
void labelstd(int32_t Kref, int32_t run, const std::string& file, Array1<int32_t>& out,
              float& score) {
  const int32_t K = context.numpop, N = options.numindiv;
  score = -1.0f;
  const int32_t t0 = walltime();
  screen_line("");
  const std::string dashes(45, '-');
  screen_line(dashes + "\nLabel standardizing for run = " + itod(run) + " at K = " +
              context.cnumpop + "\n" + dashes + "\n  Reading output file: " + file);

  Array2<float> R;
  int32_t read = read_reference_table(file, N, Kref, K, R) ? 1 : 0;
  if (layout.numthreads > 1) read = par_min(read);
  if (read == 0) {
    // Without a word the run would silently keep its own numbering, unmatched to the reference.
    screen_line("  Warning: cannot read the admixture table of " + file +
                "; the clusters of this run are not matched to it");
    return;
  }

  screen_line("  Computing similarity matrix (n*n, n=" + context.cnumpop + ")...");
  Array2<double> S(1, K, 1, K, 0.0);
  Array2<int32_t> C(1, K, 1, K, 0);
  std::vector<int32_t> c(static_cast<size_t>(K), 0);
  const int64_t P = layout.numthreads, share = N / P;
  const int64_t first = 1 + layout.threadid * share;
  const int64_t last = layout.threadid == P - 1 ? N : first + share - 1;
  similarity_sums(R, admixture.indivq, first, last, S, C, c);
  if (layout.numthreads > 1) {
    par_allreduce_sum(std::span<double>(S.vec()));
    par_allreduce_sum(std::span<int32_t>(C.vec()));
    par_allreduce_sum(std::span<int32_t>(c));
  }
  for (int32_t j = 1; j <= K; ++j)
    for (int32_t k = 1; k <= K; ++k) {
      C(k, j) += c[static_cast<size_t>(j - 1)];
      S(k, j) = 1.0 - std::sqrt(S(k, j) / (C(k, j) + 1e-20));
    }
  screen_line("");
  screen_line("  Similarity matrix completed. Time taken = " + itod(walltime() - t0) +
              "\n  Simulated annealing for label standardizing...");

  const int32_t t1 = walltime();
  std::vector<int32_t> perm;
  const double mean = anneal_labels(S, perm);
  for (int32_t k = 1; k <= K; ++k) out(k) = perm[static_cast<size_t>(k - 1)];
  score = static_cast<float>(mean);
  screen_line("");
  screen_line("  Simulated annealing completed.\n    Max similarity between the 2 admixture matrixes:" +
              rtoc(score, "(F6.2)") + "\n    Time taken = " + itod(walltime() - t1));
}

}  // namespace grelvantor
