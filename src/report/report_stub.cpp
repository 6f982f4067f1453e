// Placeholders until the reports land.
#include "report/report.h"

namespace grelvantor {
void Output(int32_t, int64_t, double) {}
void outputsum() {}
void wrtallelefre(const std::string&) {}
}  // namespace grelvantor
