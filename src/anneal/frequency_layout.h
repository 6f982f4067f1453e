// Layout choice of the log allele-frequency table AlleleP, made once per K at the set-up of the
// clustering search.
//
// AlleleP holds ln p of allele position a (1..nallallele) in cluster k (1..K) in one of two
// layouts, named by context.nprowcol:
//   0 (and -1, undecided): allele index fastest, shape (nallallele, K);
//   1: cluster index fastest, shape (K, nallallele).
// Small problems take layout 0; otherwise each layout is timed on the process CPU clock by
// repeating the search's score-only reassignment pass, and layout 1 wins only when it is more
// than 1.5 times as fast (speeds summed over the processes). Nothing else changes with the layout.
//
// Reads context.numpop, options.numindiv, genotypes.nallallele; writes context.nprowcol and
// clusters.AlleleP. All processes together: one all-reduce of two values when the layouts are
// timed. Draws no random number itself.
#pragma once

#include <cstdint>
#include <functional>

namespace grelvantor {

// One timed pass: the score-only reassignment of one individual (1..numindiv), which reads
// AlleleP through context.nprowcol, draws nothing and makes no collective call. The search's
// set-up passes [](int32_t i) { updateq(i, 0.05, 0, -1.0); }.
using LayoutTimedPass = std::function<void(int32_t individual)>;

// Chooses (layout_flag = -1) or imposes (0 or 1) the layout of AlleleP and lays the table out in
// it with its exact shape. On entry AlleleP is allele-first, possibly with more allele rows than
// nallallele, and context.nprowcol is -1. On return layout_flag and context.nprowcol hold the
// layout in force. An imposed layout is neither sized nor timed.
void transposeap(int32_t& layout_flag, const LayoutTimedPass& timed_pass);

// --- The pieces of the choice, for its tests -------------------------------------------------------

// The size rule: fewer than 20 clusters and fewer than 1000 individuals take layout 0 untimed.
bool layout_decided_by_size(int32_t K, int32_t numindiv);
// Layout 1 when its speed is more than 1.5 times that of layout 0 (single precision).
int32_t layout_from_speeds(float speed0, float speed1);

// Test seam: the process CPU clock read by the timing (seconds); empty restores the real one.
void set_layout_cpu_clock(std::function<double()> clock);

}  // namespace grelvantor
