// Placeholders until the run-wide and per-run set-up land.
#include "run/setup.h"

namespace grelvantor {
void SetPara() {}
void InitialVar(int32_t) {}
}  // namespace grelvantor
