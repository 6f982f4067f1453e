// Pieces of the progress table and records shared by the progress log and its text form, and the
// test seams of the progress log. Not for other subsystems.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace grelvantor {

// Widths of the leading columns of the table for the current K and replicate run.
struct ProgressColumns {
  int32_t w1 = 1;  // K: the characters of cnumpop
  int32_t w2 = 4;  // Run: max(4, digits of Replicate + 1)
  int32_t w4 = 8;  // Iterate: 8, or digits + 1 from 10,000,000 on
};
ProgressColumns progress_columns(int64_t iterate);

// Size in bytes of one record of .Log1 with K clusters.
int64_t log1_record_bytes(int32_t K);

// Thinning step M = nint(2 ln(K + 0.125)) in single precision.
int32_t thinning_step(int32_t K);
// Whether the progress point with this counter becomes a record.
bool progress_point_stored(int32_t K, int64_t iterate, int32_t counter);

// 8-character screen text of a cluster's Fst or Fis ("  .01234", " -1.0000", "  1.0000").
std::string statistic_text(float v);
// "hhmmss.sss" (or longer) to "ss:mm:hh".
std::string time_of_day_text(std::string_view hhmmss);

// Heading line of the table with `columns` Fst and Fis columns; stat_width is 8 on the screen and
// 9 in the text log (also the width of the Move% heading).
std::string progress_heading(int32_t columns, const ProgressColumns& widths, int32_t stat_width);
// First line of the text log for K clusters (the long plain form beyond 9999 clusters).
std::string text_log_heading(int32_t K, int64_t iterate);

// One line of the screen table (without its line end).
std::string progress_screen_line(int32_t step, int64_t iterate, double rate,
                                 std::string_view time8, double current, double best,
                                 std::span<const float> fst, std::span<const float> fis);

// Test seams: the clock that gives the time of day as "hhmmss.sss" (empty: the system clock), and
// a reset of the buffer and of the saved thinning step and screen heading.
void set_progress_clock(std::function<std::string()> hhmmss);
void reset_progress_log();

}  // namespace grelvantor
