// The search-wide records of the clustering search.
#include "anneal/anneal_internal.h"

namespace grelvantor {

AnnealVar annealvar;
UpdateqVar updateqvar;

}  // namespace grelvantor
