// Fatal stop and wall clock.
//
// stoponerror is the one way the program ends on a fatal error: process 0 prints the message and
// the routine line, the process pauses two seconds and the whole job ends with exit status 1
// (under MPI every process is brought down, so none waits at a barrier for ever). A process other
// than 0 that meets an error writes its message, prefixed by its rank, to standard error.
//
// walltime gives whole seconds on one scale per process: the first reading is the local time of
// day in seconds since midnight; later readings add the elapsed time of a monotonic clock, so a
// phase longer than a day, or a change of the local clock, never misreports elapsed time.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace grelvantor {

[[noreturn]] void stoponerror(std::string_view message, std::string_view routine);
// Ends at once, without the routine line and the pause (the two direct stops of the program).
[[noreturn]] void stop_immediately(std::string_view message);

// Runs an allocation; when the memory cannot be had (or the size is beyond what a container can
// hold) the program stops with message in the name of routine.
template <typename Allocate>
void allocate_or_stop(Allocate&& allocate, std::string_view message, std::string_view routine) {
  try {
    allocate();
  } catch (const std::bad_alloc&) {
    stoponerror(message, routine);
  } catch (const std::length_error&) {
    stoponerror(message, routine);
  }
}

int32_t walltime();
// Waits the given whole seconds of wall time (none when GRELVANTOR_SKIP_PAUSES is 1).
void pause_seconds(int seconds);

// Local date and time texts: CCYYMMDD and hhmmss.sss.
struct LocalStamp {
  std::string date;  // 8 characters
  std::string time;  // 10 characters
};
LocalStamp local_stamp();

// --- Test seams ---------------------------------------------------------------------------------
// The clock: local time of day at the first reading (h, m, s) and a monotonic seconds counter.
struct ClockSource {
  std::function<void(int& hour, int& minute, int& second)> time_of_day;
  std::function<double()> monotonic_seconds;
};
void set_clock_source(ClockSource source);  // also restarts the walltime scale
void reset_clock_source();                  // back to the system clocks

// What a fatal stop does after its message: by default pause, then end the job with status 1.
// Tests install a handler that throws, to check messages without ending the test program.
struct FatalStop {
  std::string message;
  std::string routine;
};
using FatalHandler = std::function<void(const FatalStop&)>;
void set_fatal_handler(FatalHandler handler);  // empty handler restores the default

}  // namespace grelvantor
