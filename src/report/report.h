// Results reports, progress logs and the summary across K and runs (process 0).
#pragma once

#include <cstdint>

namespace grelvantor {

void Output(int32_t run, int64_t iterations, double best_logl);
void formlog(int64_t iterations);
void outputsum();

}  // namespace grelvantor
