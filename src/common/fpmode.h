// Floating-point mode of the program: denormal results flush to zero and denormal operands count
// as zero. Set on the main thread before any other work and on every OpenMP worker.
#pragma once

namespace grelvantor {
void set_flush_to_zero();
bool flush_to_zero_active();  // both flags set on the calling thread
}  // namespace grelvantor
