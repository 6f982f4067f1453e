// This process's slice of a fixture's loci in the collective tests: consecutive blocks of
// ceil(L / P) loci, the last ones shorter or empty.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/parallel.h"
#include "anneal/anneal_fixture.h"

namespace grelvantor::testing {

inline FixtureOptions sliced(FixtureOptions o) {
  const int32_t P = par_size();
  const int32_t chunk = (o.NumLoci + P - 1) / P;
  o.mkl1 = par_rank() * chunk + 1;
  o.mkl2 = std::min(o.NumLoci, (par_rank() + 1) * chunk);
  o.numlocithd = chunk;
  return o;
}

}  // namespace grelvantor::testing
