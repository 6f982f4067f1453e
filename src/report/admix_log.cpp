// <croutfile>.Admix.Log: one row per iteration of the run's admixture estimate (tolerance, mean
// and spread of the admixture index, Fst and mean proportion of every cluster). Nothing in the
// program reads it.
#include <algorithm>
#include <string>

#include "common/admixture_result.h"
#include "common/run_context.h"
#include "report/report_internal.h"
#include "run/text.h"
#include "run/text_fields.h"

namespace grelvantor {

namespace {

// Iterations of the estimate that its logs hold (none when the estimate left no logs).
int32_t logged_iterations(int32_t K) {
  const AdmixtureResult& a = admixture;
  const int32_t n = std::clamp(a.admixn, 0, static_cast<int32_t>(a.Tol.size()) - 1);
  const bool complete = a.popadm.extent1() >= 2 && a.popadm.extent2() >= n &&
                        a.popfst.extent1() >= K && a.popfst.extent2() >= n &&
                        a.popq.extent1() >= K && a.popq.extent2() >= n;
  return complete ? n : 0;
}

}  // namespace

// Reads numpop, cnumpop, croutfile, admixn, Tol, popadm, popfst, popq. Called by Output after the
// body of the result file.
void write_admix_log() {
  const AdmixtureResult& a = admixture;
  const int32_t K = context.numpop;
  const int32_t w = std::max(static_cast<int32_t>(context.cnumpop.size()), 3) + 5;
  const std::string fst_format = "(F" + itod(w + 1) + ".5)";
  const std::string q_format = "(F" + itod(w) + ".4)";
  std::string text = "Iter   Tolerance Admix(mean) Admix(SD)";
  for (int32_t k = 1; k <= K; ++k) text += text_field("Fst" + itod(k), w + 1);
  for (int32_t k = 1; k <= K; ++k) text += text_field("QPop" + itod(k), w);
  text += "\n";
  const int32_t rows = logged_iterations(K);
  for (int32_t it = 1; it <= rows; ++it) {
    text += int_field(it, 4) + format_real(a.Tol[static_cast<size_t>(it)], "(ES12.4)") +
            format_real(static_cast<double>(a.popadm(1, it)), "(F12.6)") +
            format_real(static_cast<double>(a.popadm(2, it)), "(F10.6)");
    for (int32_t k = 1; k <= K; ++k) {
      text += format_real(static_cast<double>(a.popfst(k, it)), fst_format);
    }
    for (int32_t k = 1; k <= K; ++k) {
      text += format_real(static_cast<double>(a.popq(k, it)), q_format);
    }
    text += "\n";
  }
  const std::string name = context.croutfile + ".Admix.Log";
  if (!replace_file(name, text)) stop_on_failed_write(name);
}

}  // namespace grelvantor
