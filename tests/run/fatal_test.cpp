/*
 * Tests walltime, pause_seconds and the fatal-stop report against a scripted clock installed
 * through set_clock_source. FakeClock supplies the time of day and a monotonic counter that the
 * tests advance. The WallTime fixture restores the default source after each test, because the
 * installed lambdas point into the fixture's clock. The cases show that the first reading is
 * seconds since midnight and that later readings add the monotonic seconds elapsed since then, so
 * readings across midnight or across more than a day keep counting instead of wrapping.
 */
#include "run/fatal.h"

#include <gtest/gtest.h>

#include "support/fatal_capture.h"

namespace grelvantor {
namespace {

// A scripted clock: the local time of day at the first reading and a monotonic counter that the
// test advances.
struct FakeClock {
  int hour = 0, minute = 0, second = 0;
  double now = 1000.0;
  void install() {
    // Both lambdas capture this, so changes the test makes to now after install are seen at the
    // next reading.
    set_clock_source({[this](int& h, int& m, int& s) {
                        h = hour;
                        m = minute;
                        s = second;
                      },
                      [this] { return now; }});
  }
};

class WallTime : public ::testing::Test {
 protected:
  void TearDown() override { reset_clock_source(); }
  FakeClock clock;
};

TEST_F(WallTime, FirstReadingIsSecondsSinceMidnight) {
  clock.hour = 13;
  clock.minute = 5;
  clock.second = 7;
  clock.install();
  EXPECT_EQ(walltime(), 13 * 3600 + 5 * 60 + 7);
}

TEST_F(WallTime, CrossingMidnightCountsElapsedSeconds) {
  clock.hour = 23;
  clock.minute = 59;
  clock.second = 58;
  clock.install();
  const int32_t first = walltime();
  clock.now += 5.0;
  // 23:59:58 is 86398 s; five monotonic seconds later the reading is 86403 = 24*3600 + 3, not a
  // wrapped 3.
  EXPECT_EQ(walltime(), (0 + 24) * 3600 + 3);
  EXPECT_EQ(walltime() - first, 5);
}

TEST_F(WallTime, PhasesLongerThanADayAreMeasuredInFull) {
  clock.hour = 10;
  clock.install();
  const int32_t first = walltime();
  // 10:00 is 36000 s; adding 90000 monotonic seconds must give a difference of 90000, not 3600 as
  // a time-of-day difference would.
  clock.now += 25 * 3600.0;  // 10:00 one day to 11:00 the next
  EXPECT_EQ(walltime() - first, 25 * 3600);
}

TEST_F(WallTime, PauseWaitsUntilTheClockHasAdvanced) {
  clock.install();
  int readings = 0;
  // Replaces the fake clock's source: each monotonic reading returns 0.4 times a counter that then
  // increments, so readings records how often pause_seconds read the clock.
  set_clock_source({[](int& h, int& m, int& s) { h = m = s = 0; },
                    [&readings] { return 0.4 * readings++; }});
  pause_seconds(2);
  // Readings at 0 (start), 0.4, 0.8, ... until the whole-second difference reaches 2.
  EXPECT_GE(0.4 * (readings - 1), 2.0);
  // Allows one reading of slack beyond the first reading at 2 s: 6 or 7 readings pass, 8 does not.
  EXPECT_LT(0.4 * (readings - 2), 2.0 + 0.4);
}

TEST(FatalStop, HandlerSeesTrimmedMessageAndRoutine) {
  // The trailing blanks of both the message and the routine name must be gone when the handler
  // sees them.
  testing::expect_fatal_stop([] { stoponerror("Something failed!   ", "ReadPara  "); },
                             "Something failed!", "ReadPara");
}

}  // namespace
}  // namespace grelvantor
