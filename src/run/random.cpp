/*
 * Draws uniform values from an xorshift and a Park-Miller generator whose state sits in
 * ran1_state, seeding both from options.idum whenever it is not positive or IY is still negative;
 * ran1_index maps a draw to an index, and a set override replaces every draw.
 */
#include "run/random.h"

#include <algorithm>
#include <utility>

#include "common/run_options.h"

namespace grelvantor {

Ran1State ran1_state;

namespace {
std::function<double()> ran1_override;
}  // namespace

void set_ran1_override(std::function<double()> source) { ran1_override = std::move(source); }

double ran1() {
  if (ran1_override) return ran1_override();
  Ran1State& s = ran1_state;
  int32_t& idum = options.idum;
  if (idum <= 0 || s.IY < 0) {
    s.AM = 1.0 / 2147483647.0;
    // |idum| of the most negative value is not representable; seeds are bounded well inside it.
    const int32_t a = idum < 0 ? -idum : idum;
    s.IY = (888889999 ^ a) | 1;
    s.IX = static_cast<uint32_t>(777755555 ^ a);
    // A positive idum stops re-seeding on later draws; seed -5 leaves 6.
    idum = a + 1;
  }
  s.IX ^= s.IX << 13;
  s.IX ^= s.IX >> 17;
  s.IX ^= s.IX << 5;
  const int32_t k = s.IY / 127773;
  s.IY = 16807 * (s.IY - 127773 * k) - 2836 * k;
  if (s.IY < 0) s.IY += 2147483647;
  const int32_t v = (static_cast<int32_t>(s.IX ^ static_cast<uint32_t>(s.IY)) & 2147483647) | 1;
  return s.AM * v;
}

int32_t ran1_index(int32_t n) {
  const double u = ran1();
  // With n = 4 and u = 1.0, 4 * 1.0 + 1 gives 5, clamped to 4.
  return std::min(n, static_cast<int32_t>(n * u + 1.0));
}

}  // namespace grelvantor
