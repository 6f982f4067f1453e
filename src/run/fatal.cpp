/*
 * Implements the program's fatal stops and the per-process wall clock. walltime takes the time of
 * day once from the installed ClockSource, then adds whole seconds of monotonic elapsed time, and
 * pause_seconds polls it. stoponerror and stop_immediately trim the message, call an installed
 * test handler first, print on process 0 or to standard error with a rank prefix elsewhere, and
 * end the job through par_abort(1). set_clock_source and reset_clock_source replace the clock
 * state and restart the scale.
 */
#include "run/fatal.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <thread>

#include "common/parallel.h"
#include "common/run_context.h"
#include "common/screen.h"

namespace grelvantor {

namespace {

// The monotonic reading counts seconds from steady_clock's own epoch, so only differences between
// readings mean anything.
ClockSource system_clock_source() {
  return ClockSource{
      [](int& hour, int& minute, int& second) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        hour = local.tm_hour;
        minute = local.tm_min;
        second = local.tm_sec;
      },
      [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }};
}

// Replacing this state with a fresh WallClock makes the next walltime call take a new time-of-day
// reading.
struct WallClock {
  ClockSource source = system_clock_source();
  bool started = false;
  int32_t first_reading = 0;   // seconds since midnight at the first reading
  double first_monotonic = 0;  // monotonic seconds at the first reading
};

WallClock& wall_clock() {
  static WallClock clock;
  return clock;
}

FatalHandler& fatal_handler() {
  static FatalHandler handler;
  return handler;
}

// Drops trailing NUL characters as well as blanks, so a message padded with either prints without
// the padding.
std::string_view trim_right(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return text;
}

void report_on_other_rank(std::string_view message, std::string_view routine) {
  std::string line = "[rank " + std::to_string(layout.threadid) + "] " + std::string(message);
  if (!routine.empty()) line += " (in " + std::string(routine) + ")";
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int32_t walltime() {
  WallClock& clock = wall_clock();
  if (!clock.started) {
    int h = 0, m = 0, s = 0;
    clock.source.time_of_day(h, m, s);
    // At 13:05:30 the first reading is 13*3600 + 5*60 + 30 = 47130; a call 90.7 monotonic seconds
    // later returns 47130 + 90 = 47220, because the cast cuts off the fraction.
    clock.first_reading = h * 3600 + 60 * m + s;
    clock.first_monotonic = clock.source.monotonic_seconds();
    clock.started = true;
    return clock.first_reading;
  }
  const double elapsed = clock.source.monotonic_seconds() - clock.first_monotonic;
  return clock.first_reading + static_cast<int32_t>(elapsed);
}

void pause_seconds(int seconds) {
  // The pauses give a person at the screen time to read; a test driver that runs the program
  // thousands of times on broken inputs skips them (GRELVANTOR_SKIP_PAUSES=1).
  static const bool skipped = [] {
    const char* value = std::getenv("GRELVANTOR_SKIP_PAUSES");
    return value != nullptr && std::string_view(value) == "1";
  }();
  if (skipped) return;
  const int32_t start = walltime();
  // Because walltime truncates, the wait can be up to almost a second shorter than asked; zero or
  // negative seconds return at once.
  while (walltime() - start < seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

LocalStamp local_stamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&t, &local);
  char date[48], time[64];
  std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  std::snprintf(time, sizeof time, "%02d%02d%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return {date, time};
}

void set_clock_source(ClockSource source) {
  wall_clock() = WallClock{std::move(source)};
}

void reset_clock_source() { wall_clock() = WallClock{}; }

void set_fatal_handler(FatalHandler handler) { fatal_handler() = std::move(handler); }

void stoponerror(std::string_view message, std::string_view routine) {
  message = trim_right(message);
  routine = trim_right(routine);
  // The handler runs before anything is printed; a handler that throws ends the stop there, so no
  // message is printed and the job is not aborted.
  if (fatal_handler()) fatal_handler()(FatalStop{std::string(message), std::string(routine)});
  if (layout.thd0q) {
    screen_line("");
    screen_line(message);
    screen_line("");
    screen_line("Program stopped in subroutine " + std::string(routine));
  } else {
    report_on_other_rank(message, routine);
  }
  // Every process pauses, not only process 0, before the whole job ends with status 1.
  pause_seconds(2);
  par_abort(1);
}

void stop_immediately(std::string_view message) {
  message = trim_right(message);
  if (fatal_handler()) fatal_handler()(FatalStop{std::string(message), ""});
  if (layout.thd0q) {
    screen_line(message);
  } else {
    report_on_other_rank(message, "");
  }
  par_abort(1);
}

}  // namespace grelvantor
