// TEMPORARY placeholders of the search building blocks being built on another branch (see
// pending_search_blocks.h); deleted when they land.
#include "anneal/pending_search_blocks.h"

#include "common/cluster_records.h"
#include "common/run_context.h"
#include "common/run_options.h"

namespace grelvantor {

AnnealVar annealvar;

void initialq() {
  const int32_t K = context.numpop;
  for (int32_t i = 1; i <= options.numindiv; ++i) partition.ClusterID(i) = (i - 1) % K + 1;
}
void ewensamp(double&) {}
void findpopfis(int32_t& cluster, double) { cluster = annealvar.mimaloc[2]; }
void split(int32_t, int32_t, int32_t&) {}
void updateq(int32_t, double, int32_t, double) {}

}  // namespace grelvantor
