#include "run/driver.h"

#include "common/fpmode.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "run/banner.h"

namespace grelvantor {

int run_program(int /*argc*/, char** /*argv*/) {
  set_flush_to_zero();
  layout.threadid = par_rank();
  layout.numthreads = par_size();
  layout.thd0q = layout.threadid == 0;
  ShowVersion();
  par_finalize();
  return 0;
}

}  // namespace grelvantor
