// The iteration log of the admixture estimate on the screen (process 0 only; screen_* is silent
// on the other processes): a header every ten iterations, the progress over the individuals and
// loci, and one row per iteration.
#include <algorithm>
#include <string>

#include "admixture/admixture_internal.h"
#include "common/admixture_result.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// A text right-justified in w columns (Fortran's Aw for a shorter text; a longer one keeps its
// first w characters).
std::string right(const std::string& text, int32_t w) {
  const size_t width = static_cast<size_t>(w);
  if (text.size() >= width) return text.substr(0, width);
  return std::string(width - text.size(), ' ') + text;
}

// An integer in w columns; asterisks when it does not fit, as an Iw field shows it.
std::string integer(int64_t v, int32_t w) {
  const std::string text = std::to_string(v);
  if (text.size() > static_cast<size_t>(w)) return std::string(static_cast<size_t>(w), '*');
  return right(text, w);
}

}  // namespace

// Widths w1..w4 of the log from the sample's figures (reads options, context).
void set_log_widths(EstimateState& state) {
  auto width = [](const std::string& text, int32_t least) {
    return std::max(static_cast<int32_t>(text.size()) + 1, least);
  };
  state.width[1] = width(options.cnumindiv, 6);
  state.width[2] = width(options.cnumloci, 6);
  state.width[3] = width(context.cnumpop, 2);
  state.width[4] = width(itod(options.NumRun), 4);
}

void print_log_header(const EstimateState& state) {
  const auto& w = state.width;
  std::string line = right("#Indiv", w[1]) + right("#Loci", w[2]) + right("K", w[3]) +
                     right("Run", w[4]) + right("Iter", 5) + right("Time", 9) +
                     right("Tolerance", 13);
  for (int32_t k = 1; k <= std::min(context.numpop, 10); ++k) line += right("Fst" + itod(k), 9);
  screen_line("");
  screen_line(line);
}

void print_individual_progress(const EstimateState& state, int32_t i) {
  std::string line(1, '\r');
  line += integer(i, state.width[1]);
  screen_write(line);
}

void print_frequency_progress(const EstimateState& state, int32_t n, int32_t l) {
  std::string line(1, '\r');
  line += integer(n, state.width[1]);
  line += integer(l, state.width[2]);
  screen_write(line);
}

// The row of iteration t; it continues the line that the frequency progress left.
void print_log_row(const EstimateState& state, int32_t t) {
  const auto& w = state.width;
  const std::string clock = local_stamp().time;  // hhmmss.sss
  const std::string when = clock.substr(4, 2) + ":" + clock.substr(2, 2) + ":" + clock.substr(0, 2);
  std::string line = integer(context.numpop, w[3]) + integer(state.run, w[4]) + integer(t, 5) +
                     right(when, 9) +
                     format_real(admixture.Tol[static_cast<size_t>(t)], "(ES13.6)");
  for (int32_t k = 1; k <= std::min(context.numpop, 10); ++k) {
    line += format_real(admixture.popfst(k, t), "(F9.5)");
  }
  screen_line(line);
}

}  // namespace grelvantor
