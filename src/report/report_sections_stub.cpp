// Placeholders until the hybrid-class and migration tables land.
#include "report/report_sections.h"

namespace grelvantor {
void write_hybrid_section(OutputFile&) {}
void write_migration_section(OutputFile&) {}
}  // namespace grelvantor
