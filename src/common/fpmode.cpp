/*
 * Sets the SSE flush-to-zero and denormals-are-zero flags in the calling thread's MXCSR register
 * and checks them; each thread keeps its own register.
 */
#include "common/fpmode.h"

#include <pmmintrin.h>
#include <xmmintrin.h>

namespace grelvantor {

void set_flush_to_zero() {
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
}

bool flush_to_zero_active() {
  return _MM_GET_FLUSH_ZERO_MODE() == _MM_FLUSH_ZERO_ON &&
         _MM_GET_DENORMALS_ZERO_MODE() == _MM_DENORMALS_ZERO_ON;
}

}  // namespace grelvantor
