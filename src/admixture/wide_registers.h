// Whether this processor runs the estimate's 512-bit kernels (double lanes with masks). Asked
// once; every kernel that has a wide form has a plain form with the same results beside it.
#pragma once

namespace grelvantor {

inline bool wide_registers_available() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                          __builtin_cpu_supports("avx512vl");
  return yes;
}

}  // namespace grelvantor
