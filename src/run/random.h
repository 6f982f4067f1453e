// The program's one uniform random-number generator: Marsaglia's xorshift (13, 17, 5) combined by
// exclusive or with the Park-Miller minimal standard generator (Schrage's method). Results lie in
// [1/2147483647, 1.0]; 1.0 itself can come out, so callers that turn a draw into an index clamp it.
//
// The seed lives in options.idum (stored as -|seed|); a value <= 0 there re-seeds at the next
// draw. Every MPI process seeds from the same value and draws in the same order, which keeps
// their random choices identical. Serial code only.
#pragma once

#include <cstdint>
#include <functional>

namespace grelvantor {

struct Ran1State {
  uint32_t IX = 0xFFFFFFFFu;  // xorshift state
  int32_t IY = -1;            // Park-Miller state; negative forces initialisation
  double AM = 0.0;            // 1 / 2147483647
};

extern Ran1State ran1_state;

double ran1();
// An index 1..n from one draw: the integer part of n * u + 1, at most n.
int32_t ran1_index(int32_t n);

// Test seam: while a source is set, ran1() returns its values instead of advancing the generator,
// so a test can script the draws of a routine and count them. An empty source restores the
// generator.
void set_ran1_override(std::function<double()> source);

}  // namespace grelvantor
