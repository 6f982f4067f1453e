#include "report/progress_log.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/cluster_records.h"
#include "common/output_file.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "report/binary_fields.h"
#include "report/progress_log_internal.h"
#include "run/fatal.h"
#include "run/labels.h"
#include "run/text.h"
#include "run/text_fields.h"

namespace grelvantor {

LogVar log_var;

namespace {

// Beyond these, the table widens its Iterate column and large-K searches thin their records.
constexpr int64_t kWideIterate = 10000000;
constexpr int64_t kLastDoublingPoint = 102400;
constexpr int32_t kThinningMinClusters = 100;
constexpr int32_t kScreenClusters = 5;
constexpr double kMaxRate = 99.9999;
constexpr size_t kScreenHeadingLimit = 200;

// The screen heading is kept between calls (and between runs) and rebuilt only when its columns
// change, so that the table reprinted every tenth line costs no formatting.
struct ScreenHeading {
  std::string text;
  int32_t columns = 0;  // 0 = none built yet
  ProgressColumns widths;
};

ScreenHeading& screen_heading() {
  static ScreenHeading heading;
  return heading;
}

std::function<std::string()>& progress_clock() {
  static std::function<std::string()> clock;
  return clock;
}

std::string current_time_of_day() {
  if (progress_clock()) return progress_clock()();
  return local_stamp().time;
}

bool same_widths(const ProgressColumns& a, const ProgressColumns& b) {
  return a.w1 == b.w1 && a.w2 == b.w2 && a.w4 == b.w4;
}

// Lists the clusters in the order individuals 1..N first meet them, up to n of them, and puts the
// Fst of the j-th in work[j-1] and its Fis in work[n+j-1]; the rest of work stays 0. Cluster
// numbers outside 1..K (never produced by the search) are passed over rather than indexed.
void list_cluster_statistics(int32_t K, int32_t n, std::vector<float>& work) {
  std::fill(work.begin(), work.end(), 0.0f);
  std::vector<char> seen(static_cast<size_t>(K) + 1, 0);
  const Array1<int32_t>& ids = partition.ClusterID;
  const int64_t last = std::min<int64_t>(options.numindiv, ids.hi());
  int32_t found = 0;
  for (int64_t i = std::max<int64_t>(1, ids.lo()); i <= last && found < n; ++i) {
    const int32_t k = ids(i);
    if (k < 1 || k > K || seen[static_cast<size_t>(k)]) continue;
    seen[static_cast<size_t>(k)] = 1;
    const auto stat = [k](const Array1<float>& v) {
      return (k >= v.lo() && k <= v.hi()) ? v(k) : 0.0f;
    };
    work[static_cast<size_t>(found)] = stat(partition.Fst);
    work[static_cast<size_t>(n + found)] = stat(partition.Fis);
    ++found;
  }
}

// The buffer's vectors exist from the first stored record on; log_h follows the current K. A
// change of K empties the buffer: records of another K do not fit this K's record layout (the
// search empties it at its start anyway).
void prepare_buffer(int32_t K) {
  LogVar& buffer = log_var;
  if (!buffer.log_it.allocated()) {
    buffer.log_it.resize(1, kLogRecordSlots);
    buffer.log_iter.resize(1, kLogRecordSlots);
    buffer.log_rate.resize(1, kLogRecordSlots);
    buffer.log_c8.resize(1, kLogRecordSlots);
    buffer.log_log.resize(1, 2, 1, kLogRecordSlots);
  }
  if (buffer.log_h.extent1() != 2 * static_cast<int64_t>(K) ||
      buffer.log_h.extent2() != kLogRecordSlots) {
    buffer.log_h.resize(1, 2 * static_cast<int64_t>(K), 1, kLogRecordSlots);
    buffer.numlogrec = 0;
  }
  if (buffer.numlogrec < 0 || buffer.numlogrec >= kLogRecordSlots) buffer.numlogrec = 0;
}

void write_out_buffer(int32_t K) {
  LogVar& buffer = log_var;
  ByteBuffer bytes;
  bytes.reserve(static_cast<size_t>(log1_record_bytes(K) * buffer.numlogrec));
  for (int32_t j = 1; j <= buffer.numlogrec; ++j) {
    put_i32(bytes, buffer.log_it(j));
    put_i64(bytes, buffer.log_iter(j));
    put_f64(bytes, buffer.log_rate(j));
    put_chars(bytes, std::string_view(buffer.log_c8(j).data(), 8), 8);
    put_f64(bytes, buffer.log_log(1, j));
    put_f64(bytes, buffer.log_log(2, j));
    for (int64_t r = 1; r <= 2 * static_cast<int64_t>(K); ++r) put_f32(bytes, buffer.log_h(r, j));
  }
  // The records become the run's text log, without which the run's result is not complete: a
  // record that cannot be kept (full disk, or a link, FIFO or device under the name) stops here
  // rather than leaving a log that silently misses part of the search.
  const std::string name = context.croutfile + ".Log1";
  if (!append_to_file(name, bytes)) {
    stoponerror("Error writing file " + name +
                    "!\nThe disk may be full, or the name is taken by something that is not a "
                    "regular file.",
                "midresult");
  }
  buffer.numlogrec = 0;
}

}  // namespace

ProgressColumns progress_columns(int64_t iterate) {
  ProgressColumns c;
  c.w1 = context.cnumpop.empty() ? decimal_width(context.numpop)
                                 : static_cast<int32_t>(context.cnumpop.size());
  c.w2 = std::max(4, decimal_width(context.Replicate) + 1);
  c.w4 = iterate >= kWideIterate ? decimal_width(iterate) + 1 : 8;
  return c;
}

int64_t log1_record_bytes(int32_t K) { return 44 + 8 * static_cast<int64_t>(K); }

int32_t thinning_step(int32_t K) {
  const float m = 2.0f * std::log(static_cast<float>(K) + 0.125f);
  return static_cast<int32_t>(std::lround(m));
}

bool progress_point_stored(int32_t K, int64_t iterate, int32_t counter) {
  if (K <= kThinningMinClusters || iterate <= kLastDoublingPoint) return true;
  const int32_t divisor = std::max(1, thinning_step(K));
  return counter % divisor == 0;
}

std::string statistic_text(float v) {
  if (std::isnan(v)) return text_field("NaN", 8);
  if (std::isinf(v)) return text_field(v < 0 ? "-Inf" : "Inf", 8);
  const float scaled = v * 100000.0f;
  if (scaled <= -99999.5f) return " -1.0000";
  if (scaled >= 100000.5f) return std::string(8, '*');  // above 1: does not fit the field
  const long units = std::lround(scaled);
  if (units == 100000) return "  1.0000";
  std::string digits = itod(static_cast<int32_t>(units < 0 ? -units : units));
  digits.insert(0, 5 - digits.size(), '0');
  return (units >= 0 ? "  ." : " -.") + digits;
}

std::string time_of_day_text(std::string_view hhmmss) {
  const auto two = [hhmmss](size_t at) {
    std::string part(2, '0');
    for (size_t k = 0; k < 2; ++k) {
      if (at + k < hhmmss.size()) part[k] = hhmmss[at + k];
    }
    return part;
  };
  return two(4) + ":" + two(2) + ":" + two(0);
}

std::string progress_heading(int32_t columns, const ProgressColumns& widths, int32_t stat_width) {
  std::string line = text_field("K", widths.w1) + text_field("Run", widths.w2) +
                     text_field("Tem", 4) + text_field("Iterate", widths.w4) +
                     text_field("Move%", stat_width) + text_field("Time", 9) +
                     text_field("CurrentLogL", 19) + text_field("BestLogL", 19);
  for (int32_t i = 1; i <= columns; ++i) line += text_field("Fst" + itod(i), stat_width);
  for (int32_t i = 1; i <= columns; ++i) line += text_field("Fis" + itod(i), stat_width);
  return line;
}

std::string text_log_heading(int32_t K, int64_t iterate) {
  if (K <= 9999) return progress_heading(K, progress_columns(iterate), 9);
  std::string line = "K Run Tem Iterate Move% Time CurrentLogL BestLogL";
  for (int32_t i = 1; i <= K; ++i) line += "  Fst" + cindiv(i);
  for (int32_t i = 1; i <= K; ++i) line += "  Fis" + cindiv(i);
  return line;
}

std::string progress_screen_line(int32_t step, int64_t iterate, double rate,
                                 std::string_view time8, double current, double best,
                                 std::span<const float> fst, std::span<const float> fis) {
  const ProgressColumns widths = progress_columns(iterate);
  std::string line = int_field(context.numpop, widths.w1) +
                     int_field(context.Replicate, widths.w2) + int_field(step, 4) +
                     int_field(iterate, widths.w4) +
                     format_real(std::min(rate, kMaxRate), "(F8.4)") + text_field(time8, 9) +
                     format_real(current, "(ES19.11)") + format_real(best, "(ES19.11)");
  for (float v : fst) line += statistic_text(v);
  for (float v : fis) line += statistic_text(v);
  return line;
}

void midresulthead(int32_t unit, int64_t iterate) {
  const int32_t K = context.numpop;
  if (unit == 7) {
    // A log that cannot be started is not fatal: formlog writes the whole file again.
    replace_file(context.croutfile + ".Log", text_log_heading(K, iterate) + "\n");
    return;
  }
  const int32_t columns = std::min(K, kScreenClusters);
  const ProgressColumns widths = progress_columns(iterate);
  ScreenHeading& saved = screen_heading();
  if (columns != saved.columns || !same_widths(widths, saved.widths)) {
    std::string text = progress_heading(columns, widths, 8);
    if (text.size() > kScreenHeadingLimit) text.resize(kScreenHeadingLimit);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    saved.text = text;
    saved.columns = columns;
    saved.widths = widths;
  }
  screen_line("\n" + saved.text);
}

void midresult(int32_t step, int64_t iterate, double rate, double current, double best,
               int32_t counter, int32_t final_call) {
  const int32_t K = context.numpop;
  if (K < 1) return;
  const std::string time8 = time_of_day_text(current_time_of_day());
  const bool stored = progress_point_stored(K, iterate, counter);
  const int32_t n = stored ? K : std::min(K, kScreenClusters);
  std::vector<float> work(2 * static_cast<size_t>(K), 0.0f);
  list_cluster_statistics(K, n, work);

  const size_t shown = static_cast<size_t>(std::min(K, kScreenClusters));
  screen_line(progress_screen_line(step, iterate, rate, time8, current, best,
                                   std::span<const float>(work.data(), shown),
                                   std::span<const float>(work.data() + n, shown)));
  if (!stored) return;

  prepare_buffer(K);
  LogVar& buffer = log_var;
  const int32_t slot = buffer.numlogrec + 1;
  buffer.log_it(slot) = step;
  buffer.log_iter(slot) = iterate;
  buffer.log_rate(slot) = std::min(rate, kMaxRate);
  std::copy_n(time8.data(), 8, buffer.log_c8(slot).data());
  buffer.log_log(1, slot) = current;
  buffer.log_log(2, slot) = best;
  for (int64_t r = 1; r <= 2 * static_cast<int64_t>(K); ++r) {
    buffer.log_h(r, slot) = work[static_cast<size_t>(r - 1)];
  }
  buffer.numlogrec = slot;
  if (buffer.numlogrec == kLogRecordSlots || final_call == 1) write_out_buffer(K);
}

void discard_progress_records() {
  for (const auto& [suffix, what] : {std::pair{".Log1", "records"}, std::pair{".Log", "rows"}}) {
    const std::string name = context.croutfile + suffix;
    if (const std::error_code ec = remove_file(name)) {
      stoponerror("Error deleting file " + name + ": " + ec.message() + "!\nIts " + what +
                      " are of a search that this run starts afresh.",
                  "midresult");
    }
  }
}

void set_progress_clock(std::function<std::string()> hhmmss) {
  progress_clock() = std::move(hhmmss);
}

void reset_progress_log() {
  log_var = LogVar{};
  screen_heading() = ScreenHeading{};
}

}  // namespace grelvantor
