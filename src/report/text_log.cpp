// formlog: the text progress log <croutfile>.Log of a run, from the binary records of .Log1.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/run_context.h"
#include "report/binary_fields.h"
#include "report/progress_log_internal.h"
#include "report/report.h"
#include "run/text.h"
#include "run/text_fields.h"

namespace grelvantor {

namespace {

// One row of the text log: K, run, then the record's step, iterate, rate, time, the two log
// likelihoods and its 2K statistics (Fst of the listed clusters, then their Fis).
std::string text_log_row(const char* record, int32_t K, const ProgressColumns& widths) {
  std::string time8(record + 20, 8);
  // The time is ours to print: a damaged record must not put line breaks into the table.
  for (char& c : time8) {
    if (c < ' ' || c > '~') c = '?';
  }
  std::string line = int_field(context.numpop, widths.w1) +
                     int_field(context.Replicate, widths.w2) + int_field(get_i32(record), 4) +
                     int_field(get_i64(record + 4), widths.w4) +
                     format_real(get_f64(record + 12), "(F9.4)") + text_field(time8, 9) +
                     format_real(get_f64(record + 28), "(ES19.11)") +
                     format_real(get_f64(record + 36), "(ES19.11)");
  const char* stats = record + 44;
  for (int64_t r = 0; r < 2 * static_cast<int64_t>(K); ++r) {
    line += format_real(static_cast<double>(get_f32(stats + 4 * r)), "(F9.5)");
  }
  line += '\n';
  return line;
}

}  // namespace

// Writes <croutfile>.Log: the heading line and one row per record of <croutfile>.Log1, in file
// order; a short last record ends the table like the end of the file. .Log1 stays: it is deleted
// only once the run's result file is in place (put_report_in_place), so that a start killed in
// between still has every record for the next start's log.
// iterations: the move count of the run's search, which sets the Iterate width. Returns whether
// the log is in place.
// Reads RunContext (numpop, cnumpop, Replicate, croutfile). Process 0 only, no collectives.
bool formlog(int64_t iterations) {
  const int32_t K = std::max(context.numpop, 0);
  const std::string log1 = context.croutfile + ".Log1";
  ProgressColumns widths = progress_columns(iterations);
  widths.w4 = std::max(8, decimal_width(iterations) + 1);

  OutputFile log(context.croutfile + ".Log");
  log.write(text_log_heading(K, iterations) + "\n");
  if (std::FILE* records = open_regular_file(log1)) {
    std::vector<char> record(static_cast<size_t>(log1_record_bytes(K)));
    while (std::fread(record.data(), 1, record.size(), records) == record.size()) {
      log.write(text_log_row(record.data(), K, widths));
    }
    std::fclose(records);
  }
  return log.commit();
}

}  // namespace grelvantor
