// formlog: the text progress log <croutfile>.Log of a run, from the binary records of .Log1; and
// the way back, from the rows of .Log to the records, for a finished search that is resumed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/output_file.h"
#include "common/run_context.h"
#include "common/screen.h"
#include "report/binary_fields.h"
#include "report/free_format.h"
#include "report/progress_log.h"
#include "report/progress_log_internal.h"
#include "report/report.h"
#include "run/fatal.h"
#include "run/text.h"
#include "run/text_fields.h"

namespace grelvantor {

namespace {

// Columns of the text log of a search of `iterations` moves: its last record is at iterate
// iterations + 1, so the Iterate column holds one digit more than the count.
ProgressColumns text_log_columns(int64_t iterations) {
  ProgressColumns widths = progress_columns(iterations);
  widths.w4 = std::max(8, decimal_width(iterations) + 1);
  return widths;
}

// Characters of one row of the text log (without its line end) for K clusters.
size_t text_log_row_length(int32_t K, const ProgressColumns& widths) {
  return static_cast<size_t>(widths.w1 + widths.w2 + 4 + widths.w4 + 9 + 9 + 19 + 19) +
         18 * static_cast<size_t>(K);
}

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

// The value a real column of the log was written from, in the column's type: a number, or NaN or
// an infinity as format_real writes them. A minus sign before a zero is a small negative value
// rounded away (a zero is written without a sign); the negative normal value nearest zero is
// written the same way. Not a subnormal one: the program runs with subnormal operands read as
// zero, and such a value would lose its sign when written.
template <typename Real>
bool real_column(std::string_view field, Real& value) {
  const std::string text(trim_blanks(field));
  double parsed = 0.0;
  if (text == "NaN") {
    parsed = std::numeric_limits<double>::quiet_NaN();
  } else if (text == "Infinity") {
    parsed = std::numeric_limits<double>::infinity();
  } else if (text == "-Infinity") {
    parsed = -std::numeric_limits<double>::infinity();
  } else if (!parse_real(text, parsed) ||
             std::fabs(parsed) > static_cast<double>(std::numeric_limits<Real>::max())) {
    return false;  // not a number, or one beyond the column's type (converting it is undefined)
  }
  value = static_cast<Real>(parsed);
  if (value == Real{0} && text.front() == '-') value = -std::numeric_limits<Real>::min();
  return true;
}

// The record that `row` (a line of the text log without its line end) was written from, into
// record (log1_record_bytes(K) bytes). False when the row is not one that text_log_row writes
// for this run, K and columns, byte for byte, from the record read back: another K or run number,
// a damaged field, more or fewer columns. A row that is kept therefore comes out of the next
// formlog exactly as it went in.
bool text_log_record(std::string_view row, int32_t K, const ProgressColumns& widths,
                     ByteBuffer& record) {
  record.clear();
  if (row.size() != text_log_row_length(K, widths)) return false;
  size_t at = static_cast<size_t>(widths.w1 + widths.w2);
  const auto next = [&](int32_t width) {
    const std::string_view field = row.substr(at, static_cast<size_t>(width));
    at += static_cast<size_t>(width);
    return field;
  };
  int32_t step = 0;
  int64_t iterate = 0;
  double rate = 0.0, current = 0.0, best = 0.0;
  if (!parse_integer(std::string(trim_blanks(next(4))), step) ||
      !parse_integer(std::string(trim_blanks(next(widths.w4))), iterate) ||
      !real_column(next(9), rate)) {
    return false;
  }
  const std::string_view time8 = next(9).substr(1);
  if (!real_column(next(19), current) || !real_column(next(19), best)) return false;
  put_i32(record, step);
  put_i64(record, iterate);
  put_f64(record, rate);
  put_chars(record, time8, 8);
  put_f64(record, current);
  put_f64(record, best);
  for (int64_t r = 0; r < 2 * static_cast<int64_t>(K); ++r) {
    float statistic = 0.0f;
    if (!real_column(next(9), statistic)) return false;
    put_f32(record, statistic);
  }
  return text_log_row(record.data(), K, widths) == std::string(row) + '\n';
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
  const ProgressColumns widths = text_log_columns(iterations);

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

void rebuild_progress_records(int64_t iterations) {
  const std::string log1 = context.croutfile + ".Log1";
  const std::string log_name = context.croutfile + ".Log";
  // Anything under the records' name (the records of an interrupted search, or a link or FIFO
  // that the next append refuses) is left as it is.
  std::error_code status_error;
  if (std::filesystem::symlink_status(log1, status_error).type() !=
      std::filesystem::file_type::not_found) {
    return;
  }
  std::FILE* file = open_regular_file(log_name);
  if (file == nullptr) return;

  const int32_t K = std::max(context.numpop, 0);
  const ProgressColumns widths = text_log_columns(iterations);
  const std::string heading = text_log_heading(K, iterations);
  // One character more than a line of the log can have: a longer line is cut, and differs. A log
  // that passed through a system ending its lines with CR LF keeps its rows: the line reader
  // leaves the carriage return out.
  TextLines lines(file, std::max(heading.size(), text_log_row_length(K, widths)) + 1);
  OutputFile records(log1);
  int64_t kept = 0;
  int64_t left_out_from = 0;  // the first line that is not the heading or a row; 0 when none
  std::string line;
  ByteBuffer record;
  while (lines.next(line)) {
    const bool first = lines.line_number() == 1;
    const bool fits = first ? line == heading : text_log_record(line, K, widths, record);
    if (!fits) {
      left_out_from = lines.line_number();
      break;
    }
    if (!first) {
      records.write(record);
      ++kept;
    }
  }
  const bool unreadable = lines.failed();
  std::fclose(file);
  if (unreadable) {
    records.discard();
    stoponerror("Error reading file " + log_name +
                    "!\nIts rows are the progress records of the search that this run resumes.",
                "midresult");
  }
  // The rows before such a line are kept, as a short record ends formlog's table; the user learns
  // which line ended them, for the new log holds none of the lines from it on.
  if (left_out_from == 1) {
    screen_line("Warning: line 1 of " + log_name +
                " is not the heading of this run's progress log: its lines are left out, no row "
                "is kept.");
  } else if (left_out_from > 1) {
    screen_line("Warning: line " + itod64(left_out_from) + " of " + log_name +
                " is not a row of this run's progress log: the rows before it are kept (" +
                itod64(kept) + "), the lines from it on are left out.");
  }
  if (kept == 0) {
    records.discard();
    return;
  }
  // Put in place whole: a start killed while writing leaves .Log as it was, for the next start.
  if (!records.commit()) {
    stoponerror("Error writing file " + log1 +
                    "!\nThe disk may be full. Its records are the rows of the search that this "
                    "run resumes.",
                "midresult");
  }
}

}  // namespace grelvantor
