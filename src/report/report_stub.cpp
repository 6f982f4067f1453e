// Placeholder until the summary across K lands.
#include "report/report.h"

namespace grelvantor {
void outputsum() {}
}  // namespace grelvantor
