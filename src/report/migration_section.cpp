// The report's "Migration rate analysis" and "Effective population size analysis" (Model 4):
// the migration-rate matrices, printed with the recipient location as row and the emigrant
// population as column, and each population's Ne from Fst = 1/(1+4Nm).
#include <algorithm>
#include <array>
#include <string>

#include "common/cluster_records.h"
#include "common/hybrid_migration_result.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "common/screen.h"
#include "report/report_sections.h"
#include "report/section_layout.h"
#include "run/labels.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// Estimates that would divide by zero (or by 1e-9 or less) are reported as this.
constexpr double kUnboundedNe = 1e10;

// One rate table: its title line, the header and one row per recipient population i holding
// value(k, i) for the emigrant populations k = 1..K.
template <typename Value>
void write_rate_table(OutputFile& report, std::string_view title, const Value& value) {
  const int32_t K = context.numpop;
  report.line(title);
  std::string header = "PopIdx";
  for (int32_t k = 1; k <= K; ++k) header += report::right_aligned(itod(k), 6);
  report.line(header);
  for (int32_t i = 1; i <= K; ++i) {
    std::string row = report::right_aligned(itod(i), 6);
    for (int32_t k = 1; k <= K; ++k) row += format_real(static_cast<double>(value(k, i)), "(F6.3)");
    report.line(row);
  }
}

void write_rate_tables(OutputFile& report) {
  const int32_t K = context.numpop;
  const Array2<float>& migrate = hybrids.migrate;
  const Array3<float>& gen = hybrids.migrategen;
  screen_line("Writing to file, migration rate...");
  report::write_title_block(report, "Migration rate analysis", 2);
  report.line("Estimated migration rates among pre-set populations (index):");
  std::string names;
  for (int32_t k = 1; k <= K; ++k) {
    names += " " + sample.PopID[static_cast<size_t>(k - 1)] + "(" + cindiv(k) + ")";
  }
  report.line(names);
  report.line(
      "The rate is for migration from a column (emigrant) population to a row (recipient) "
      "population");
  report.line("");
  report.line("");
  write_rate_table(report, " Admixture-based migration rate",
                   [&](int32_t k, int32_t i) { return migrate(k, i); });
  constexpr std::array<const char*, 3> kGenerationTitles = {
      " 0-generation-migrant-based migration rate", " 1-generation-migrant-based migration rate",
      " 2-generation-migrant-based migration rate"};
  for (int32_t g = 0; g <= 2; ++g) {
    report.line("");
    write_rate_table(report, kGenerationTitles[static_cast<size_t>(g)],
                     [&](int32_t k, int32_t i) { return gen(k, i, g); });
  }
  const float third = 1.0f / 3.0f;
  report.line("");
  write_rate_table(report, " Mean(0,1,2)-generation-migrant-based migration rate",
                   [&](int32_t k, int32_t i) {
                     return (gen(k, i, 0) + gen(k, i, 1) + gen(k, i, 2)) * third;
                   });
  report.line("");
  write_rate_table(report, " Mean(1,2)-generation-migrant-based migration rate",
                   [&](int32_t k, int32_t i) { return (gen(k, i, 1) + gen(k, i, 2)) * 0.5f; });
}

// Ne of population k from its Fst and its mean share of residents over generations first..2.
// Reads Fst and migrategen.
double effective_size(int32_t k, int32_t first_generation) {
  const float fst = partition.Fst(k);
  if (fst <= 1e-9f) return kUnboundedNe;
  float resident = 0.0f;
  for (int32_t g = first_generation; g <= 2; ++g) resident += hybrids.migrategen(k, k, g);
  const double m = static_cast<double>(resident) / static_cast<double>(3 - first_generation);
  const double fst_d = static_cast<double>(fst);
  const double d = (4.0 * fst_d) * (1.0 - m);
  return d > 1e-9 ? (1.0 - fst_d) / d : kUnboundedNe;
}

void write_effective_sizes(OutputFile& report) {
  const int32_t K = context.numpop;
  report::write_title_block(report, "Effective population size analysis", 2);
  report.line("Estimated Ne of each pre-defined population, from Fst=1/(1+4Nm)");
  report.line("Ne(0-2) and Ne(1-2) are estimated from mean migration rates of generations 0-2 and 1-2");
  size_t longest = 0;
  for (int32_t k = 1; k <= K; ++k) longest = std::max(longest, sample.PopID[static_cast<size_t>(k - 1)].size());
  const size_t wN = std::max<size_t>(1 + longest, 5);
  report.line(report::right_aligned("PopID", wN) + report::right_aligned("Fst", 8) +
              report::right_aligned("Ne(0-2)", 12) + report::right_aligned("Ne(1-2)", 12));
  for (int32_t k = 1; k <= K; ++k) {
    // The name as a 20-character field in wN columns: cut to wN, or right-aligned when wider.
    const std::string field = report::left_aligned(sample.PopID[static_cast<size_t>(k - 1)], 20);
    std::string row = wN <= 20 ? field.substr(0, wN) : report::right_aligned(field, wN);
    row += format_real(static_cast<double>(partition.Fst(k)), "(F8.4)");
    row += format_real(effective_size(k, 0), "(ES12.4)");
    row += format_real(effective_size(k, 1), "(ES12.4)");
    report.line(row);
  }
}

}  // namespace

// Reads Model, numpop, PopID, migrate, migrategen, Fst. Process 0, inside Output; no
// collectives.
void write_migration_section(OutputFile& report) {
  if (options.Model != 4) return;
  write_rate_tables(report);
  write_effective_sizes(report);
}

}  // namespace grelvantor
