// Layout choice of the log allele-frequency table: size rule, timing of both layouts on the
// process CPU clock, and the re-layout of the table.
#include "anneal/frequency_layout.h"

#include <array>
#include <cassert>
#include <new>
#include <span>
#include <utility>

#include "common/array.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "run/fatal.h"

namespace grelvantor {
namespace {

std::function<double()> g_cpu_clock;

float read_cpu_clock() {
  return static_cast<float>(g_cpu_clock ? g_cpu_clock() : par_cpu_seconds());
}

// A timing lasts at least 5 passes and 0.05 CPU seconds. The pass cap only ends the timing of a
// clock that does not advance, which would otherwise never stop.
constexpr int32_t kMinPasses = 5;
constexpr float kMinSeconds = 0.05f;
constexpr int32_t kMaxPasses = 1000000;

// Passes per CPU second of the layout currently in force, individuals taken in turn 1..N, 1..
float timed_speed(const LayoutTimedPass& timed_pass, int32_t N) {
  const float start = read_cpu_clock();
  int32_t passes = 0;
  int32_t individual = 1;
  float now = start;
  for (;;) {
    timed_pass(individual);
    ++passes;
    now = read_cpu_clock();
    if (passes >= kMinPasses && (now - start >= kMinSeconds || passes >= kMaxPasses)) break;
    individual = individual < N ? individual + 1 : 1;
  }
  const float seconds = now - start;
  return seconds > 0.0f ? static_cast<float>(passes) / seconds : 0.0f;
}

// Allocates a (1:n1, 1:n2) table; lack of memory stops the program.
void allocate(Array2<float>& table, int64_t n1, int64_t n2) {
  try {
    table.resize(1, n1, 1, n2);
  } catch (const std::bad_alloc&) {
    table.clear();
    stoponerror("Too many loci & populations. Out of memory!", "transposeap");
  }
}

// Builds AlleleP anew in `layout` from the allele-first copy (E alleles, K clusters).
void lay_out(Array2<float>& table, const Array2<float>& copy, int32_t layout) {
  const int64_t E = copy.extent1(), K = copy.extent2();
  table.clear();
  if (layout == 1) {
    allocate(table, K, E);
    for (int64_t a = 1; a <= E; ++a) {
      for (int64_t k = 1; k <= K; ++k) table(k, a) = copy(a, k);
    }
  } else {
    allocate(table, E, K);
    for (int64_t k = 1; k <= K; ++k) {
      for (int64_t a = 1; a <= E; ++a) table(a, k) = copy(a, k);
    }
  }
}

}  // namespace

bool layout_decided_by_size(int32_t K, int32_t numindiv) { return K < 20 && numindiv < 1000; }

int32_t layout_from_speeds(float speed0, float speed1) { return speed1 > 1.5f * speed0 ? 1 : 0; }

void set_layout_cpu_clock(std::function<double()> clock) { g_cpu_clock = std::move(clock); }

// All processes, same argument. Reads numpop, numindiv, nallallele; writes nprowcol and AlleleP.
// One all-reduce (sum of the two speeds) when the layouts are timed.
void transposeap(int32_t& layout_flag, const LayoutTimedPass& timed_pass) {
  const int32_t K = context.numpop;
  const int32_t E = genotypes.nallallele;
  const int32_t N = options.numindiv;
  Array2<float>& table = clusters.AlleleP;

  assert(table.lo1() == 1 && table.lo2() == 1 && table.extent1() >= E && table.extent2() == K);
  Array2<float> copy;
  allocate(copy, E, K);
  for (int32_t k = 1; k <= K; ++k) {
    for (int32_t a = 1; a <= E; ++a) copy(a, k) = table(a, k);
  }

  int32_t held = 0;  // the layout the table is in
  int32_t chosen = 0;
  if (layout_flag != -1) {
    chosen = layout_flag >= 1 ? 1 : 0;
  } else if (!layout_decided_by_size(K, N)) {
    std::array<float, 2> speed{};
    context.nprowcol = 0;
    speed[0] = timed_speed(timed_pass, N);
    lay_out(table, copy, 1);
    held = 1;
    context.nprowcol = 1;
    speed[1] = timed_speed(timed_pass, N);
    par_allreduce_sum(std::span<float>(speed));
    chosen = layout_from_speeds(speed[0], speed[1]);
  }
  context.nprowcol = chosen;
  layout_flag = chosen;

  const bool exact_shape = chosen == 1 ? table.extent1() == K && table.extent2() == E
                                       : table.extent1() == E && table.extent2() == K;
  if (held != chosen || !exact_shape) lay_out(table, copy, chosen);
}

}  // namespace grelvantor
