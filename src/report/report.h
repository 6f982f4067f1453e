// Results reports, progress logs and the summary across K and runs (process 0).
#pragma once

#include <cstdint>
#include <string>

namespace grelvantor {

void Output(int32_t run, int64_t iterations, double best_logl);
void formlog(int64_t iterations);
void outputsum();
// Appends the allele-frequency blocks of this process's loci to file (every process: with
// DataForm 0 and several processes it makes one all-reduce).
void wrtallelefre(const std::string& file);

}  // namespace grelvantor
